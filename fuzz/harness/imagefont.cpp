/*
 * Serves the TrueType queries of a font from an image in memory and renders single FreeType
 * characters as 1-bit glyph images. The queries go through one shared file object, so copies of a
 * font share it. A default-constructed font has none and answers 0, with a null buffer where one
 * is handed out. The FreeType function stands apart and uses only the face it is given.
 */
#include "harness/imagefont.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>

#include "persist/bytebuf.h"

RW_DEFINE_COLLECTABLE(ZkImageFontRecord, ZkImageFontRecord::kClassId, "ZkImageFontRecord")
RW_DEFINE_COLLECTABLE(ZkImageFont, ZkImageFont::kClassId, "ZkImageFont")

namespace {

GFontImp* RecordOf(const FontMetricRecord& metrics) {
  auto* record = new ZkImageFontRecord;
  record->Metrics() = metrics;
  record->Style().weight = metrics.weight;
  return record;
}

}  // namespace

ZkImageFont::ZkImageFont(const uint8_t* image, uint32_t size, const FontMetricRecord& metrics, int32_t kinds)
    : GFont(RecordOf(metrics), nullptr), file_(std::make_shared<GTTFontFileImage>(image, size)), kinds_(kinds) {}

uint32_t ZkImageFont::GetTable(uint32_t index, int32_t allowCache, GByteBuffer** out) {
  *out = nullptr;
  return file_ ? file_->CachedTable(nullptr, index, allowCache, out) : 0;
}

uint32_t ZkImageFont::GetTableLength(uint32_t index) {
  return file_ ? file_->CachedTableLength(nullptr, index) : 0;
}

uint32_t ZkImageFont::GetGlyphData(int32_t allowCache, uint32_t glyph, GByteBuffer** out) {
  *out = nullptr;
  return file_ ? file_->GetGlyphData(nullptr, allowCache, glyph, out) : 0;
}

uint32_t ZkImageFont::GetGlyphIndex(uint32_t code, int32_t characterSet) {
  return file_ ? file_->GetGlyphIndex(nullptr, IsVertical(), code, characterSet) : 0;
}

ZK_DEFINE_STORED_FIELDS(ZkImageFont, GFont)

template <class Ar>
void ZkImageFont::StoredFields(Ar& ar) {
  // The image is not among the fields stored here, so a default-constructed font filled from them
  // still has no file.
  ar(kinds_);
}

uint32_t ZkFreeTypeGlyphImage(FT_Face face, uint32_t code, GGlyphRect& rect, GByteBuffer** image) {
  *image = nullptr;
  rect = GGlyphRect();
  if (!face || FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return 0;
  const FT_Bitmap& b = face->glyph->bitmap;
  if (b.width == 0 || b.rows == 0) return 0;
  // Rounds up to whole 32-bit words: a width of 33 gives 64 / 32 * 4 = 8 bytes.
  const uint32_t stride = (b.width + 31) / 32 * 4;
  auto* bytes = new uint8_t[stride * b.rows]();
  for (uint32_t r = 0; r < b.rows; ++r) {
    // Source rows advance by FreeType's own pitch, which may differ from the stride. A width of 33
    // copies 5 bytes, and the zeroed allocation supplies the other 3.
    std::memcpy(bytes + r * stride, b.buffer + static_cast<ptrdiff_t>(r) * b.pitch, (b.width + 7) / 8);
  }
  rect.x = static_cast<int16_t>(face->glyph->bitmap_left);
  rect.y = static_cast<int16_t>(face->glyph->bitmap_top);
  rect.width = static_cast<int16_t>(b.width);
  rect.height = static_cast<int16_t>(b.rows);
  *image = new GByteBuffer(bytes, stride * b.rows, 1);
  return stride * b.rows;
}
