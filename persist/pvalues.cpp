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

namespace {

// Blocks of stored bytes are read in steps of this size, so that a forged
// length never allocates more than the data holds.
constexpr uint32_t kReadStep = 64 * 1024;

template <class ReadSome>
bool ReadBlock(uint32_t length, ReadSome readSome, std::vector<uint8_t>& out) {
  out.clear();
  while (out.size() < length) {
    const uint32_t step = std::min<uint32_t>(kReadStep, length - static_cast<uint32_t>(out.size()));
    const size_t at = out.size();
    out.resize(at + step);
    if (!readSome(out.data() + at, step)) {
      out.resize(at);
      return false;
    }
  }
  return true;
}

}  // namespace

// ------------------------------------------------------------ GBinaryData

GBinaryData::GBinaryData(uint8_t* data, uint32_t length, int32_t owns, uint32_t key)
    : MPersistentObject(key), data_(data), length_(data ? length : 0), owns_(owns) {}

GBinaryData::GBinaryData(const GBinaryData& other) : MPersistentObject() {
  if (other.length_ && other.data_) {
    data_ = new uint8_t[other.length_];
    std::memcpy(data_, other.data_, other.length_);
    length_ = other.length_;
    owns_ = 1;
  }
}

GBinaryData::~GBinaryData() { Clear(); }

void GBinaryData::SetData(uint8_t* data, uint32_t length, int32_t owns) {
  Clear();
  data_ = data;
  length_ = data ? length : 0;
  owns_ = owns;
}

uint8_t* GBinaryData::Detach() {
  uint8_t* data = data_;
  data_ = nullptr;
  length_ = 0;
  owns_ = 0;
  return data;
}

void GBinaryData::Clear() {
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
  if (!data || ClassId() != other->ClassId() || GetKey() != other->GetKey() ||
      length_ != data->length_) {
    return false;
  }
  return data_ == data->data_ || length_ == 0 || std::memcmp(data_, data->data_, length_) == 0;
}

uint32_t GBinaryData::ContentsSize() const { return MPersistentObject::ContentsSize() + 12 + length_; }

void GBinaryData::WriteContentsToFile(RWBinaryFile& file) const {
  MPersistentObject::WriteContentsToFile(file);
  file.WriteULong(kVersion);
  file.WriteULong(length_);
  file.WriteInt(owns_);
  if (length_) file.WriteChars(reinterpret_cast<const char*>(data_), length_);
}

void GBinaryData::WriteContentsToStream(RWOutStream& stream) const {
  MPersistentObject::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
  stream.WriteULong(length_);
  stream.WriteInt(owns_);
  for (uint32_t i = 0; i < length_; ++i) stream.WriteChar(static_cast<char>(data_[i]));
}

void GBinaryData::ReadContentsFromFile(RWBinaryFile& file) {
  MPersistentObject::ReadContentsFromFile(file);
  if (!ReadVersion(file, kVersion)) return;
  Clear();
  uint32_t length = 0;
  int32_t owns = 0;
  if (!file.ReadULong(&length) || !file.ReadInt(&owns)) return;
  if (length == 0) return;
  std::vector<uint8_t> bytes;
  if (!ReadBlock(length, [&](uint8_t* p, uint32_t n) {
        return file.ReadChars(reinterpret_cast<char*>(p), n);
      }, bytes)) {
    return;  // the file's indicators tell the caller
  }
  data_ = new uint8_t[length];
  std::memcpy(data_, bytes.data(), length);
  length_ = length;
  owns_ = 1;
}

void GBinaryData::ReadContentsFromStream(RWInStream& stream) {
  MPersistentObject::ReadContentsFromStream(stream);
  if (!ReadVersion(stream, kVersion)) return;
  Clear();
  uint32_t length = 0;
  int32_t owns = 0;
  stream.ReadULong(length);
  stream.ReadInt(owns);
  if (!stream.IsGood() || length == 0) return;
  std::vector<uint8_t> bytes;
  const bool whole = ReadBlock(length, [&](uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      char c = 0;
      stream.ReadChar(c);
      if (!stream.IsGood()) return false;
      p[i] = static_cast<uint8_t>(c);
    }
    return true;
  }, bytes);
  if (!whole) {
    stream.AddState(RW_FAIL);
    return;
  }
  data_ = new uint8_t[length];
  std::memcpy(data_, bytes.data(), length);
  length_ = length;
  owns_ = 1;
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

uint32_t GSelectionString::ContentsSize() const {
  return MPersistentObject::ContentsSize() + 10 + text_.Length();
}

void GSelectionString::WriteContentsToFile(RWBinaryFile& file) const {
  MPersistentObject::WriteContentsToFile(file);
  file.WriteULong(kVersion);
  text_.WriteToFile(file);
  file.WriteShort(value_);
}

void GSelectionString::WriteContentsToStream(RWOutStream& stream) const {
  MPersistentObject::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
  text_.WriteToStream(stream);
  stream.WriteShort(value_);
}

void GSelectionString::ReadContentsFromFile(RWBinaryFile& file) {
  MPersistentObject::ReadContentsFromFile(file);
  if (!ReadVersion(file, kVersion)) return;
  text_.ReadFromFile(file);
  int16_t value = 0;
  if (file.ReadShort(&value)) value_ = value;
}

void GSelectionString::ReadContentsFromStream(RWInStream& stream) {
  MPersistentObject::ReadContentsFromStream(stream);
  if (!ReadVersion(stream, kVersion)) return;
  text_.ReadFromStream(stream);
  int16_t value = 0;
  stream.ReadShort(value);
  if (stream.IsGood()) value_ = value;
}

// ------------------------------------------------ GPersistableLong / ULong

namespace {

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

int GPersistableLong::Compare(const RWCollectable* other) const {
  const auto* v = dynamic_cast<const GPersistableLong*>(other);
  if (!v || ClassId() != other->ClassId()) return RWCollectable::Compare(other);
  return CompareValues(value_, v->value_);
}

uint32_t GPersistableLong::ContentsSize() const { return MPersistentObject::ContentsSize() + 8; }

void GPersistableLong::WriteContentsToFile(RWBinaryFile& file) const {
  MPersistentObject::WriteContentsToFile(file);
  file.WriteULong(kVersion);
  file.WriteLong(value_);
}

void GPersistableLong::WriteContentsToStream(RWOutStream& stream) const {
  MPersistentObject::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
  stream.WriteLong(value_);
}

void GPersistableLong::ReadContentsFromFile(RWBinaryFile& file) {
  MPersistentObject::ReadContentsFromFile(file);
  if (!ReadVersion(file, kVersion)) return;
  int32_t value = 0;
  if (file.ReadLong(&value)) value_ = value;
}

void GPersistableLong::ReadContentsFromStream(RWInStream& stream) {
  MPersistentObject::ReadContentsFromStream(stream);
  if (!ReadVersion(stream, kVersion)) return;
  int32_t value = 0;
  stream.ReadLong(value);
  if (stream.IsGood()) value_ = value;
}

bool GPersistableULong::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GPersistableULong::IsEqualTo(const MPersistentObject* other) const {
  const auto* v = dynamic_cast<const GPersistableULong*>(other);
  return v && ClassId() == other->ClassId() && GetKey() == other->GetKey() && value_ == v->value_;
}

bool GPersistableULong::Equals(const RWCollectable* other) const {
  const auto* v = dynamic_cast<const GPersistableULong*>(other);
  return v && ClassId() == other->ClassId() && value_ == v->value_;
}

int GPersistableULong::Compare(const RWCollectable* other) const {
  const auto* v = dynamic_cast<const GPersistableULong*>(other);
  if (!v || ClassId() != other->ClassId()) return RWCollectable::Compare(other);
  return CompareValues(value_, v->value_);
}

uint32_t GPersistableULong::ContentsSize() const { return MPersistentObject::ContentsSize() + 8; }

void GPersistableULong::WriteContentsToFile(RWBinaryFile& file) const {
  MPersistentObject::WriteContentsToFile(file);
  file.WriteULong(kVersion);
  file.WriteULong(value_);
}

void GPersistableULong::WriteContentsToStream(RWOutStream& stream) const {
  MPersistentObject::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
  stream.WriteULong(value_);
}

void GPersistableULong::ReadContentsFromFile(RWBinaryFile& file) {
  MPersistentObject::ReadContentsFromFile(file);
  if (!ReadVersion(file, kVersion)) return;
  uint32_t value = 0;
  if (file.ReadULong(&value)) value_ = value;
}

void GPersistableULong::ReadContentsFromStream(RWInStream& stream) {
  MPersistentObject::ReadContentsFromStream(stream);
  if (!ReadVersion(stream, kVersion)) return;
  uint32_t value = 0;
  stream.ReadULong(value);
  if (stream.IsGood()) value_ = value;
}
