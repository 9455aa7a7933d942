// GPMLDescriptor: a persistable descriptor of one device object — a wide
// name, a numeric id and a narrow value text.
#pragma once

#include <cstdint>

#include "persist/fields.h"
#include "persist/pobject.h"
#include "rw/cstring.h"
#include "rw/wstring.h"

class GPMLDescriptor : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GPMLDescriptor)

 public:
  static constexpr RWClassID kClassId = 956;

  GPMLDescriptor() = default;
  GPMLDescriptor(const RWWString& name, int32_t id) : name_(name), id_(id) {}
  GPMLDescriptor(const RWWString& name, int32_t id, const RWCString& value)
      : name_(name), id_(id), value_(value) {}
  GPMLDescriptor(const GPMLDescriptor& other) = default;
  GPMLDescriptor& operator=(const GPMLDescriptor& other) = default;
  ~GPMLDescriptor() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Same class, same key and same name; the id and the value take no part.
  bool IsEqualTo(const MPersistentObject* other) const override;

  const RWWString& GetName() const { return name_; }
  int32_t GetId() const { return id_; }
  const RWCString& GetValue() const { return value_; }
  void SetNameAndId(const RWWString& name, int32_t id) {
    name_ = name;
    id_ = id;
  }
  void SetValue(const RWCString& value) { value_ = value; }
  // 1 when this name sorts before the other's (case-sensitive).
  int32_t NameLess(const GPMLDescriptor& other) const;

 private:
  static constexpr uint32_t kVersion = 1;

  RWWString name_;
  int32_t id_ = 0;
  RWCString value_;
};
