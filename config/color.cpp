#include "config/color.h"

#include "rw/bfile.h"
#include "rw/vstream.h"

RW_DEFINE_COLLECTABLE(GRGBColor, GRGBColor::kClassId, "GRGBColor")

// -------------------------------------------------------------------- GColor

GColor::~GColor() = default;

bool GColor::IsKindOf(RWClassID id) const { return id == kKindId || MPersistentObject::IsKindOf(id); }

uint32_t GColor::ContentsSize() const { return MPersistentObject::ContentsSize() + 4; }

void GColor::WriteContentsToFile(RWBinaryFile& file) const {
  MPersistentObject::WriteContentsToFile(file);
  file.WriteULong(kVersion);
}

void GColor::WriteContentsToStream(RWOutStream& stream) const {
  MPersistentObject::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
}

// The version is read and not tested: the colour part has no fields.
void GColor::ReadContentsFromFile(RWBinaryFile& file) {
  MPersistentObject::ReadContentsFromFile(file);
  uint32_t version = 0;
  file.ReadULong(&version);
}

void GColor::ReadContentsFromStream(RWInStream& stream) {
  MPersistentObject::ReadContentsFromStream(stream);
  uint32_t version = 0;
  stream.ReadULong(version);
}

// ----------------------------------------------------------------- GRGBColor

GRGBColor::~GRGBColor() = default;

bool GRGBColor::IsKindOf(RWClassID id) const { return id == kClassId || GColor::IsKindOf(id); }

bool GRGBColor::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* rgb = dynamic_cast<const GRGBColor*>(other);
  return rgb && ClassId() == other->ClassId() && red_ == rgb->red_ && green_ == rgb->green_ &&
         blue_ == rgb->blue_ && fourth_ == rgb->fourth_;
}

uint32_t GRGBColor::ContentsSize() const { return GColor::ContentsSize() + 8; }

void GRGBColor::WriteContentsToFile(RWBinaryFile& file) const {
  GColor::WriteContentsToFile(file);
  file.WriteULong(kVersion);
  file.WriteUChar(red_);
  file.WriteUChar(green_);
  file.WriteUChar(blue_);
  file.WriteUChar(fourth_);
}

void GRGBColor::WriteContentsToStream(RWOutStream& stream) const {
  GColor::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
  stream.WriteUChar(red_);
  stream.WriteUChar(green_);
  stream.WriteUChar(blue_);
  stream.WriteUChar(fourth_);
}

// The four bytes change together, or not at all.
void GRGBColor::ReadContentsFromFile(RWBinaryFile& file) {
  GColor::ReadContentsFromFile(file);
  if (!ReadVersion(file, kVersion)) return;
  unsigned char bytes[4];
  for (unsigned char& b : bytes) {
    if (!file.ReadUChar(&b)) return;
  }
  red_ = bytes[0];
  green_ = bytes[1];
  blue_ = bytes[2];
  fourth_ = bytes[3];
}

void GRGBColor::ReadContentsFromStream(RWInStream& stream) {
  GColor::ReadContentsFromStream(stream);
  if (!ReadVersion(stream, kVersion)) return;
  unsigned char bytes[4];
  for (unsigned char& b : bytes) stream.ReadUChar(b);
  if (stream.HasFailed()) return;
  red_ = bytes[0];
  green_ = bytes[1];
  blue_ = bytes[2];
  fourth_ = bytes[3];
}
