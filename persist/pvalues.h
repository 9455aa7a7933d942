// Small persistable values that configurations and tables hold: a block of
// bytes, a 16-bit value with a text, and signed and unsigned 32-bit numbers
// (keys and values of the library's dictionaries).
#pragma once

#include <cstdint>

#include "persist/fields.h"
#include "persist/pobject.h"
#include "rw/cstring.h"

class GBinaryData : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GBinaryData)

 public:
  static constexpr RWClassID kClassId = 4;

  GBinaryData() = default;
  explicit GBinaryData(uint32_t key) : MPersistentObject(key) {}
  // Takes the block as given; frees it later only when owns is non-zero.
  GBinaryData(uint8_t* data, uint32_t length, int32_t owns, uint32_t key);
  // Key 0, a new serial and an owned copy of the bytes.
  GBinaryData(const GBinaryData& other);
  GBinaryData& operator=(const GBinaryData&) = delete;
  ~GBinaryData() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  const uint8_t* GetData() const { return data_; }
  uint32_t GetLength() const { return length_; }
  bool IsOwned() const { return owns_ != 0; }
  void SetData(uint8_t* data, uint32_t length, int32_t owns);
  // Hands the block out and leaves the value empty, freeing nothing.
  uint8_t* Detach();
  void Clear();

 private:
  uint8_t* data_ = nullptr;
  uint32_t length_ = 0;
  int32_t owns_ = 0;
};

class GSelectionString : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GSelectionString)

 public:
  static constexpr RWClassID kClassId = 1008;

  GSelectionString() = default;
  GSelectionString(const RWCString& text, int16_t value, uint32_t key)
      : MPersistentObject(key), value_(value), text_(text) {}
  GSelectionString(const GSelectionString& other) = default;
  GSelectionString& operator=(const GSelectionString& other) = default;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  const RWCString& GetText() const { return text_; }
  int16_t GetValue() const { return value_; }

 private:
  int16_t value_ = 0;
  RWCString text_;
};

// Signed and unsigned 32-bit numbers. Equals (used by the dictionaries)
// compares class and value, not keys; Compare orders values.
class GPersistableLong : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GPersistableLong)

 public:
  static constexpr RWClassID kClassId = 777;

  GPersistableLong() = default;
  explicit GPersistableLong(int32_t value) : value_(value) {}
  // Key 0, a new serial, the value.
  GPersistableLong(const GPersistableLong& other) : MPersistentObject(), value_(other.value_) {}
  GPersistableLong& operator=(const GPersistableLong&) = delete;

  ZK_DECLARE_STORED_FIELDS
  int Compare(const RWCollectable* other) const override;
  bool Equals(const RWCollectable* other) const override;
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  int32_t GetValue() const { return value_; }

 private:
  int32_t value_ = 0;
};

class GPersistableULong : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GPersistableULong)

 public:
  static constexpr RWClassID kClassId = 778;

  GPersistableULong() = default;
  explicit GPersistableULong(uint32_t value) : value_(value) {}
  GPersistableULong(const GPersistableULong& other) : MPersistentObject(), value_(other.value_) {}
  GPersistableULong& operator=(const GPersistableULong&) = delete;

  ZK_DECLARE_STORED_FIELDS
  int Compare(const RWCollectable* other) const override;
  bool Equals(const RWCollectable* other) const override;
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  uint32_t GetValue() const { return value_; }

 private:
  uint32_t value_ = 0;
};

// Copies a pair of 32-bit float scale factors, x then y.
inline void CopyScalePair(const float from[2], float to[2]) {
  to[0] = from[0];
  to[1] = from[1];
}
