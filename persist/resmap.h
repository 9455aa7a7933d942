// Resource mappings: one code mapping (an id, the code it stands for and the
// code it is known by) and the list of them in which source codes and ids
// are unique. The driver keeps its tray and bin maps in such lists.
#pragma once

#include <cstdint>

#include "persist/fields.h"
#include "persist/pcomposite.h"
#include "persist/pobject.h"

class GResourceMapping : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GResourceMapping)

 public:
  static constexpr RWClassID kClassId = 1004;
  static constexpr uint32_t kNoId = 0x0FFFFFFF;

  GResourceMapping() = default;
  GResourceMapping(uint32_t id, uint16_t mappedCode, int16_t sourceCode, uint32_t key);
  GResourceMapping(const GResourceMapping& other) = default;
  GResourceMapping& operator=(const GResourceMapping& other) = default;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  uint32_t GetId() const { return id_; }
  uint16_t GetMappedCode() const { return mapped_code_; }
  int16_t GetSourceCode() const { return source_code_; }

 private:
  uint32_t id_ = kNoId;
  uint16_t mapped_code_ = 0;
  int16_t source_code_ = 0;
};

class GResourceMappingList : public MPersistentComposite {
  RW_DECLARE_COLLECTABLE(GResourceMappingList)

 public:
  static constexpr RWClassID kClassId = 1005;

  GResourceMappingList() = default;
  explicit GResourceMappingList(uint32_t key) : MPersistentComposite(key) {}
  GResourceMappingList(const GResourceMappingList& other) = default;
  GResourceMappingList& operator=(const GResourceMappingList& other) = default;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Does nothing: mappings are added with AddMapping.
  void Add(MPersistentObject* child) override;
  // The copy carries the mappings (added with AddMapping).
  MPersistentObject* DeepCopy() const override;

  // 1 when appended; 0 (neither added nor deleted) when a mapping with the
  // same source code or the same id is there already.
  int32_t AddMapping(GResourceMapping* mapping);
  // The first mapping in list order that matches, borrowed; or null.
  GResourceMapping* FindByMappedCode(uint16_t code) const;
  GResourceMapping* FindBySourceCode(int16_t code) const;
  GResourceMapping* FindById(uint32_t id) const;
  // Take the first match out for the caller, or null.
  MPersistentObject* RemoveByMappedCode(uint16_t code);
  MPersistentObject* RemoveBySourceCode(int16_t code);
  MPersistentObject* RemoveById(uint32_t id);

 protected:
  RWClassID RestoredChildKind() const override { return GResourceMapping::kClassId; }

 private:
  template <class Test>
  int32_t IndexOf(Test test) const;
};
