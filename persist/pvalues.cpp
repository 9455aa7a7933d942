/*
 * Implements four small stored values and the byte-block input and output that GBinaryData needs.
 * One StoredFields template per class serves the different archives, so the order of its steps is
 * the stored format. IsEqualTo asks for the same class, key and contents, while Equals and Compare
 * of the two number classes leave keys out. GBinaryData alone manages raw memory here: its
 * pointer, length and ownership flag describe one block and have to change together.
 */
#include "persist/pvalues.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "rw/bfile.h"
#include "rw/vstream.h"

RW_DEFINE_COLLECTABLE(GBinaryData, GBinaryData::kClassId, "GBinaryData")
RW_DEFINE_COLLECTABLE(GSelectionString, GSelectionString::kClassId, "GSelectionString")
RW_DEFINE_COLLECTABLE(GPersistableLong, GPersistableLong::kClassId, "GPersistableLong")
RW_DEFINE_COLLECTABLE(GPersistableULong, GPersistableULong::kClassId, "GPersistableULong")

namespace gfields {

// Weak definitions give way at link time to ordinary definitions of the same functions, without a
// duplicate-symbol error.
__attribute__((weak)) void PutReal(RWBinaryFile& f, float v) { f.WriteFloat(v); }
__attribute__((weak)) void PutReal(RWOutStream& s, float v) { s.WriteFloat(v); }
__attribute__((weak)) bool GetReal(RWBinaryFile& f, float& v) { return f.ReadFloat(&v); }
__attribute__((weak)) bool GetReal(RWInStream& s, float& v) { return !s.ReadFloat(v).HasFailed(); }

}  // namespace gfields

namespace {

// Blocks of stored bytes are read in steps of this size, so that a forged
// length never allocates more than the data holds.
constexpr uint32_t kReadStep = 64 * 1024;

// Grows the vector one step at a time and asks for the next step only after the last one arrived.
// A length of 150000 is read as 65536, 65536 and 18928 bytes; if the data ends early, at most one
// step was allocated in vain. A length of 0 succeeds without a read.
template <class ReadSome>
bool ReadBlock(uint32_t length, ReadSome readSome, std::vector<uint8_t>& out) {
  out.clear();
  while (out.size() < length) {
    const uint32_t step = std::min<uint32_t>(kReadStep, length - static_cast<uint32_t>(out.size()));
    const size_t at = out.size();
    out.resize(at + step);
    if (!readSome(out.data() + at, step)) {
      // Drops the step that failed, so that out holds only bytes from complete steps.
      out.resize(at);
      return false;
    }
  }
  return true;
}

// A short file tells its caller through its indicators.
bool ReadCharBlock(RWBinaryFile& file, uint32_t length, std::vector<uint8_t>& out) {
  return ReadBlock(length, [&](uint8_t* p, uint32_t n) {
    return file.ReadChars(reinterpret_cast<char*>(p), n);
  }, out);
}

bool ReadCharBlock(RWInStream& stream, uint32_t length, std::vector<uint8_t>& out) {
  const bool whole = ReadBlock(length, [&](uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      char c = 0;
      stream.ReadChar(c);
      // The state is tested after each character, before it is stored, so a character that did not
      // arrive never enters the block.
      if (!stream.IsGood()) return false;
      p[i] = static_cast<uint8_t>(c);
    }
    return true;
  }, out);
  // Marks the stream as failed whatever state ended the loop, so that a short block is also
  // visible to callers that look only at the stream.
  if (!whole) stream.AddState(RW_FAIL);
  return whole;
}

void WriteCharBlock(RWBinaryFile& file, const uint8_t* data, uint32_t length) {
  if (length) file.WriteChars(reinterpret_cast<const char*>(data), length);
}

void WriteCharBlock(RWOutStream& stream, const uint8_t* data, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) stream.WriteChar(static_cast<char>(data[i]));
}

}  // namespace

// ------------------------------------------------------------ GBinaryData

GBinaryData::GBinaryData(uint8_t* data, uint32_t length, int32_t owns, uint32_t key)
    : MPersistentObject(key), data_(data), length_(data ? length : 0), owns_(owns) {}

// The copy owns its bytes even when the source only borrowed them. An empty source leaves the
// member defaults: null, length 0, not owned.
GBinaryData::GBinaryData(const GBinaryData& other) : MPersistentObject() {
  if (other.length_ && other.data_) {
    data_ = new uint8_t[other.length_];
    std::memcpy(data_, other.data_, other.length_);
    length_ = other.length_;
    owns_ = 1;
  }
}

GBinaryData::~GBinaryData() { Clear(); }

// Releases the old block before taking the new one, so data must not be the block this object
// already owns. A null block forces the length to 0, which keeps a non-zero length tied to a real
// pointer.
void GBinaryData::SetData(uint8_t* data, uint32_t length, int32_t owns) {
  Clear();
  data_ = data;
  length_ = data ? length : 0;
  owns_ = owns;
}

// Resetting the ownership flag keeps the destructor off the block. The flag is lost here, so a
// caller who must know whether to free the block asks IsOwned first.
uint8_t* GBinaryData::Detach() {
  uint8_t* data = data_;
  data_ = nullptr;
  length_ = 0;
  owns_ = 0;
  return data;
}

void GBinaryData::Clear() {
  // An owned block is released with delete[], so it must have been allocated with new uint8_t[].
  if (owns_) delete[] data_;
  data_ = nullptr;
  length_ = 0;
  owns_ = 0;
}

bool GBinaryData::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GBinaryData::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* data = dynamic_cast<const GBinaryData*>(other);
  // The cast also accepts derived classes, so the class ids are compared too. Ownership takes no
  // part in equality.
  if (!data || ClassId() != other->ClassId() || GetKey() != other->GetKey() ||
      length_ != data->length_) {
    return false;
  }
  return data_ == data->data_ || length_ == 0 || std::memcmp(data_, data->data_, length_) == 0;
}

ZK_DEFINE_STORED_FIELDS(GBinaryData, MPersistentObject)

// The bytes go one char at a time (the text form writes each as a
// character). A restored block is owned; a short one leaves the value empty.
template <class Ar>
void GBinaryData::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) {
    Clear();
    uint32_t length = 0;
    int32_t owns = 0;
    // The stored ownership flag is read only to get past it to the bytes; its value is not used.
    if (!ar(length) || !ar.Int(owns) || length == 0) return;
    std::vector<uint8_t> bytes;
    // The bytes collect in a vector first, so the members are set only once the whole block has
    // arrived.
    if (!ReadCharBlock(ar.Target(), length, bytes)) return;
    data_ = new uint8_t[length];
    std::memcpy(data_, bytes.data(), length);
    length_ = length;
    owns_ = 1;
  } else {
    ar(length_) && ar.Int(owns_);
    if constexpr (Ar::kCounting) {
      // Counting has to match the writing branch, which puts out one character per byte: a block
      // of 10 bytes adds 10.
      ar.Add(length_);
    } else {
      WriteCharBlock(ar.Target(), data_, length_);
    }
  }
}

// ------------------------------------------------------- GSelectionString

bool GSelectionString::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GSelectionString::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* s = dynamic_cast<const GSelectionString*>(other);
  return s && ClassId() == other->ClassId() && GetKey() == other->GetKey() &&
         value_ == s->value_ && text_ == s->text_;
}

ZK_DEFINE_STORED_FIELDS(GSelectionString, MPersistentObject)

// The text is kept even when the value does not arrive.
template <class Ar>
void GSelectionString::StoredFields(Ar& ar) {
  // The text is stored before the value, the reverse of the member order in the class; swapping
  // them would change the stored form.
  ar.Version(kVersion) && ar(text_) && ar(value_);
}

// ------------------------------------------------ GPersistableLong / ULong

namespace {

// Compares instead of subtracting, because a difference can overflow or wrap: for unsigned 1 and
// 4294967295 it would be 2, while this answers -1.
template <class T>
int CompareValues(T a, T b) {
  return a == b ? 0 : (a > b ? 1 : -1);
}

}  // namespace

bool GPersistableLong::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GPersistableLong::IsEqualTo(const MPersistentObject* other) const {
  const auto* v = dynamic_cast<const GPersistableLong*>(other);
  return v && ClassId() == other->ClassId() && GetKey() == other->GetKey() && value_ == v->value_;
}

bool GPersistableLong::Equals(const RWCollectable* other) const {
  const auto* v = dynamic_cast<const GPersistableLong*>(other);
  return v && ClassId() == other->ClassId() && value_ == v->value_;
}

// Values are ordered only between objects of the same class; a null or any other object goes to
// the base class comparison.
int GPersistableLong::Compare(const RWCollectable* other) const {
  const auto* v = dynamic_cast<const GPersistableLong*>(other);
  if (!v || ClassId() != other->ClassId()) return RWCollectable::Compare(other);
  return CompareValues(value_, v->value_);
}

ZK_DEFINE_STORED_FIELDS(GPersistableLong, MPersistentObject)

template <class Ar>
void GPersistableLong::StoredFields(Ar& ar) {
  ar.Version(kVersion) && ar(value_);
}

bool GPersistableULong::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GPersistableULong::IsEqualTo(const MPersistentObject* other) const {
  const auto* v = dynamic_cast<const GPersistableULong*>(other);
  return v && ClassId() == other->ClassId() && GetKey() == other->GetKey() && value_ == v->value_;
}

// The signed and unsigned classes are siblings, so the cast fails between them: a signed 5 never
// equals an unsigned 5.
bool GPersistableULong::Equals(const RWCollectable* other) const {
  const auto* v = dynamic_cast<const GPersistableULong*>(other);
  return v && ClassId() == other->ClassId() && value_ == v->value_;
}

int GPersistableULong::Compare(const RWCollectable* other) const {
  const auto* v = dynamic_cast<const GPersistableULong*>(other);
  if (!v || ClassId() != other->ClassId()) return RWCollectable::Compare(other);
  return CompareValues(value_, v->value_);
}

ZK_DEFINE_STORED_FIELDS(GPersistableULong, MPersistentObject)

template <class Ar>
void GPersistableULong::StoredFields(Ar& ar) {
  ar.Version(kVersion) && ar(value_);
}
