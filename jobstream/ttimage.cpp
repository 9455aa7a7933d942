/*
 * Reads the table directory of a TrueType font held in memory and serves its tables to the base
 * class. The constructor finds the directory, directly or through a collection header, and keeps
 * the records whose ranges lie inside the image. The read operations look tables up in that list,
 * so they check a request against the table alone. Two free functions walk a bare image in the
 * same way without a file object.
 */
#include "jobstream/ttimage.h"

#include <cstring>

#include "rw/byteord.h"
#include "rw/checked.h"
#include "rw/rwerr.h"

namespace {

using rwbytes::BE16;
using rwbytes::BE32;

constexpr uint32_t kCollection = 0x74746366;  // "ttcf"

}  // namespace

bool GTTFaceDirectories(const uint8_t* image, uint32_t size, std::vector<uint32_t>* directories) {
  directories->clear();
  if (!image || size < 12) {
    RWReportInputError(RWEnvironmentError("[TTFONT] file too short for a font"));
    return false;
  }
  if (BE32(image) != kCollection) {
    directories->push_back(0);
    return true;
  }
  const uint32_t faces = BE32(image + 8);
  // The product is taken in 64 bits: 0x40000001 faces times 4 would wrap to 4 in 32 bits and pass.
  // Passing also bounds the reserve below by the file's size.
  if (faces == 0 || !rw::FitsIn(12, uint64_t{faces} * 4, size)) {
    RWReportInputError(RWEnvironmentError("[TTFONT] collection header outside the file"));
    return false;
  }
  directories->reserve(faces);
  for (uint32_t i = 0; i < faces; ++i) directories->push_back(BE32(image + 12 + 4 * i));
  return true;
}

bool GTTFindTable(const uint8_t* image, uint32_t size, uint32_t directory, uint32_t tag,
                  uint32_t* offset, uint32_t* length) {
  *offset = *length = 0;
  if (!image || !rw::FitsIn(directory, 12, size)) return false;
  const uint32_t count = BE16(image + directory + 4);
  if (!rw::FitsIn(uint64_t{directory} + 12, uint64_t{count} * 16, size)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = image + directory + 12 + 16 * i;
    if (BE32(record) != tag) continue;
    const uint32_t at = BE32(record + 8), n = BE32(record + 12);
    // The first record with the tag decides: a bad range ends the search, whereas the
    // GTTFontFileImage constructor skips such a record and may keep a later one with the same tag.
    if (!rw::FitsIn(at, n, size)) return false;
    *offset = at;
    *length = n;
    return true;
  }
  return false;
}

GTTFontFileImage::GTTFontFileImage(const uint8_t* image, uint32_t size, uint32_t face, GMutex* lock)
    : GTTFontFileImp(lock), image_(image), size_(image ? size : 0) {
  if (!image_) return;
  uint32_t directory = 0;
  if (size_ >= 12 && BE32(image_) == kCollection) {
    const uint32_t faces = BE32(image_ + 8);
    // Only the entry asked for must fit: face 2 has its offset at 12 + 2 * 4 = 20, four bytes
    // long.
    if (face >= faces || !rw::FitsIn(12 + uint64_t{face} * 4, 4, size_)) {
      RWReportInputError(RWEnvironmentError("[TTFONT] collection has no such face"));
      return;
    }
    directory = BE32(image_ + 12 + 4 * face);
  }
  // An image shorter than 12 bytes also arrives here, with directory still 0, and is reported by
  // this check.
  if (!rw::FitsIn(directory, 12, size_)) {
    RWReportInputError(RWEnvironmentError("[TTFONT] table directory outside the file"));
    return;
  }
  const uint32_t count = BE16(image_ + directory + 4);
  if (!rw::FitsIn(uint64_t{directory} + 12, uint64_t{count} * 16, size_)) {
    RWReportInputError(RWEnvironmentError("[TTFONT] table directory outside the file"));
    return;
  }
  tables_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = image_ + directory + 12 + 16 * i;
    // The four bytes at record + 4, the checksum, are not read or verified.
    const Table table{BE32(record), BE32(record + 8), BE32(record + 12)};
    if (!rw::FitsIn(table.offset, table.length, size_)) {
      RWReportInputError(RWEnvironmentError("[TTFONT] table outside the file"));
      // A bad record costs only its own table; the rest of the font stays readable.
      continue;
    }
    tables_.push_back(table);
  }
}

const GTTFontFileImage::Table* GTTFontFileImage::Find(uint32_t tag) const {
  for (const Table& t : tables_) {
    if (t.tag == tag) return &t;
  }
  return nullptr;
}

void GTTFontFileImage::QueryAtHeightFirst(GTTFontId, int32_t, int32_t* a, int32_t* b) { *a = *b = 0; }
void GTTFontFileImage::QueryAtHeightSecond(GTTFontId, int32_t, int32_t* a, int32_t* b) { *a = *b = 0; }

// The length must equal the directory's exactly; a different one, an absent table or an empty one
// gives 0 and a null buffer.
uint32_t GTTFontFileImage::ReadWholeTable(GTTFontId, uint32_t tag, GByteBuffer** out, uint32_t length) {
  *out = nullptr;
  const Table* t = Find(tag);
  if (!t || t->length != length || length == 0) return 0;
  *out = new GByteBuffer(const_cast<uint8_t*>(image_ + t->offset), length, 0);
  return length;
}

uint32_t GTTFontFileImage::ReadTableRange(GTTFontId, uint32_t tag, uint32_t offset, uint8_t* destination,
                                          uint32_t length) {
  const Table* t = Find(tag);
  // The offset counts from the table's start, and a range running past its end copies nothing
  // rather than a part.
  if (!t || !destination || !rw::FitsIn(offset, length, t->length)) return 0;
  std::memcpy(destination, image_ + t->offset + offset, length);
  return length;
}

uint32_t GTTFontFileImage::GetTableLength(GTTFontId, uint32_t tag) {
  const Table* t = Find(tag);
  return t ? t->length : 0;
}

uint32_t GTTFontFileImage::RenderGlyph(const GTTGlyphRequest&, GByteBuffer** image) {
  *image = nullptr;
  return 0;
}

uint32_t GTTFontFileImage::RenderGlyphMetrics(const GTTGlyphRequest&) { return 0; }
