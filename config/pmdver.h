// GPMDVersionInfo: the version record of the model data. The driver keeps
// and stores it; it does not interpret the fields.
#pragma once

#include <cstdint>
#include <vector>

#include "persist/fields.h"
#include "persist/pobject.h"
#include "rw/cstring.h"

// An ordered list of narrow strings, compared by length and bytes.
class GStringList {
 public:
  int32_t IndexOf(const RWCString& s) const;
  void Append(const RWCString& s) { items_.push_back(s); }
  uint32_t CountOf(const RWCString& s) const;
  int32_t RemoveFirst(const RWCString& s);
  uint32_t RemoveAllOf(const RWCString& s);
  void Clear() { items_.clear(); }
  uint32_t Count() const { return static_cast<uint32_t>(items_.size()); }
  const RWCString& At(uint32_t i) const { return items_[i]; }
  bool operator==(const GStringList& other) const;

 private:
  std::vector<RWCString> items_;
};

class GPMDVersionInfo : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GPMDVersionInfo)

 public:
  static constexpr RWClassID kClassId = 1051;

  GPMDVersionInfo() = default;
  GPMDVersionInfo(uint32_t firstVersion, uint32_t secondVersion, uint16_t value, uint32_t key)
      : MPersistentObject(key), first_(firstVersion), second_(secondVersion), value_(value) {}
  GPMDVersionInfo(const GPMDVersionInfo& other) = default;
  GPMDVersionInfo& operator=(const GPMDVersionInfo& other) = default;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  uint32_t GetFirstVersion() const { return first_; }
  uint32_t GetSecondVersion() const { return second_; }
  uint16_t GetValue() const { return value_; }
  uint32_t GetFirstNumber() const { return first_number_; }
  uint32_t GetSecondNumber() const { return second_number_; }
  void SetFirstNumber(uint32_t n) { first_number_ = n; }
  void SetSecondNumber(uint32_t n) { second_number_ = n; }
  void AddName(const RWCString& name) { names_.Append(name); }
  void ClearNames() { names_.Clear(); }
  const GStringList& GetNames() const { return names_; }

  // Steps a packed version (major high, minor low) unless the part is
  // 0xFFFF; each answers the part before the call.
  uint16_t NextFirstMinor() { return NextMinor(first_); }
  uint16_t NextSecondMinor() { return NextMinor(second_); }
  uint16_t NextFirstMajor() { return NextMajor(first_); }
  uint16_t NextSecondMajor() { return NextMajor(second_); }

 private:
  static uint16_t NextMinor(uint32_t& version);
  static uint16_t NextMajor(uint32_t& version);

  uint32_t first_ = 0;
  uint32_t second_ = 0;
  uint16_t value_ = 1;
  uint32_t first_number_ = 0;
  uint32_t second_number_ = 0;
  GStringList names_;
};
