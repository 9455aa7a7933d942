// A font over a TrueType image in memory (GTTFontFileImage) that answers the
// font interface's TrueType operations, as the back ends download fonts:
// the soft-font fuzz target, the tests and the benchmark use it. It has no
// glyph images; subclasses add them.
#pragma once

#include <cstdint>
#include <memory>

#include "jobstream/font.h"
#include "jobstream/ttimage.h"

class GByteBuffer;
typedef struct FT_FaceRec_* FT_Face;

class ZkImageFontRecord : public GFontImp {
  RW_DECLARE_COLLECTABLE(ZkImageFontRecord)

 public:
  static constexpr RWClassID kClassId = 0x7E90;
  bool IsKindOf(RWClassID id) const override { return id == kClassId || GFontImp::IsKindOf(id); }
};

class ZkImageFont : public GFont {
  RW_DECLARE_COLLECTABLE(ZkImageFont)

 public:
  static constexpr RWClassID kClassId = 0x7E91;

  ZkImageFont() = default;
  // Borrows the image, which must outlive the font; a record with the
  // metrics; kinds as GetFontKind answers.
  ZkImageFont(const uint8_t* image, uint32_t size, const FontMetricRecord& metrics,
              int32_t kinds = kTrueTypeFont);
  ZkImageFont(const ZkImageFont& other) = default;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override { return id == kClassId || GFont::IsKindOf(id); }

  int32_t GetFontKind() const override { return kinds_; }
  int32_t IsFontDataAvailable() override { return 1; }
  uint32_t GetTable(uint32_t index, int32_t allowCache, GByteBuffer** out) override;
  uint32_t GetTableLength(uint32_t index) override;
  uint32_t GetGlyphData(int32_t allowCache, uint32_t glyph, GByteBuffer** out) override;
  uint32_t GetGlyphIndex(uint32_t code, int32_t characterSet) override;

 private:
  std::shared_ptr<GTTFontFileImage> file_;
  int32_t kinds_ = kTrueTypeFont;
};

// FreeType's monochrome image of a character (Unicode) of the face at its
// current size, as the back ends take glyph images: rows padded to 32 bits,
// the box's x and y the left bearing and the top above the baseline. The
// image's size in bytes; 0 and *image null for none.
uint32_t ZkFreeTypeGlyphImage(FT_Face face, uint32_t code, GGlyphRect& rect, GByteBuffer** image);
