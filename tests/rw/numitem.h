// A value collectable for the container tests: hashed, ordered and compared
// by its number; counts its live instances so that tests can tell which
// objects a container deleted. Defined and registered in numitem.cpp.
#pragma once

#include <cstdint>

#include "rw/bfile.h"
#include "rw/collect.h"
#include "rw/factory.h"
#include "rw/vstream.h"

// Wraps one int32_t as a collectable whose order, hash and equality all follow from that number.
// Every constructor raises the shared counter and the destructor lowers it. The contents overrides
// call the base class first and then handle the number, in the same order for writing and reading.
class NumItem : public RWCollectable {
  RW_DECLARE_COLLECTABLE(NumItem)

 public:
  static constexpr RWClassID kClassId = 0x7F01;
  static inline int live = 0;

  NumItem() { ++live; }
  explicit NumItem(int32_t v) : value(v) { ++live; }
  // Written out because an implicit copy would skip the increment while its destructor still
  // decremented.
  NumItem(const NumItem& other) : RWCollectable(other), value(other.value) { ++live; }
  ~NumItem() override { --live; }

  // Needs a non-null NumItem: the cast is unchecked.
  int Compare(const RWCollectable* other) const override {
    const int32_t w = static_cast<const NumItem*>(other)->value;
    return value < w ? -1 : (value == w ? 0 : 1);
  }
  uint32_t HashValue() const override { return static_cast<uint32_t>(value); }
  bool Equals(const RWCollectable* other) const override {
    // The null and class id tests must precede the cast.
    return other && other->ClassId() == kClassId &&
           static_cast<const NumItem*>(other)->value == value;
  }
  // The 4 is the stored int32_t.
  uint32_t ContentsSize() const override { return RWCollectable::ContentsSize() + 4; }
  void WriteContentsToFile(RWBinaryFile& file) const override {
    RWCollectable::WriteContentsToFile(file);
    file.WriteInt(value);
  }
  void WriteContentsToStream(RWOutStream& stream) const override {
    RWCollectable::WriteContentsToStream(stream);
    stream.WriteInt(value);
  }
  void ReadContentsFromFile(RWBinaryFile& file) override {
    RWCollectable::ReadContentsFromFile(file);
    file.ReadInt(&value);
  }
  void ReadContentsFromStream(RWInStream& stream) override {
    RWCollectable::ReadContentsFromStream(stream);
    stream.ReadInt(value);
  }

  int32_t value = 0;
};

inline int32_t ValueOf(const RWCollectable* item) {
  return static_cast<const NumItem*>(item)->value;
}
