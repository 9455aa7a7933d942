// The bitmap font manager of a renderer font record: 1-bit glyph images
// rendered by the engine, copied into rows of 32-bit units, thickened when
// bold must be simulated and kept in a glyph cache keyed by the 16-bit
// glyph code. Manager and cache are persistable, so that fonts saved with
// spooled pages come back with their glyphs.
//
// Images: rows top to bottom, each a multiple of 4 bytes, most significant
// bit first. Boxes: left offset (the glyph origin's x), top offset (minus
// its y), row width in pixels (a multiple of 32), rows, and the glyph's own
// pixel width (not cached: a cached box leaves it as the caller had it).
//
// Stored nodes are untrusted: a node whose box does not describe its image
// exactly, or whose image is beyond the size limit, is refused.
#pragma once

#include <cstdint>

#include "jobstream/ttcache.h"
#include "persist/bytebuf.h"
#include "persist/fields.h"
#include "persist/pobject.h"

struct GGlyphBox {
  int16_t left = 0;
  int16_t top = 0;
  uint16_t rowWidth = 0;
  uint16_t height = 0;
  uint16_t width = 0;
};

// The most bytes a glyph image may have.
constexpr uint64_t kMaxGlyphImageBytes = uint64_t{1} << 24;

class GBitmapGlyphCacheNode : public GGlyphCacheNode {
  RW_DECLARE_COLLECTABLE(GBitmapGlyphCacheNode)

 public:
  static constexpr RWClassID kClassId = 871;
  static constexpr uint32_t kVersion = 1;

  GBitmapGlyphCacheNode() = default;
  // Takes over the image buffer's bytes (deleting the buffer).
  GBitmapGlyphCacheNode(GByteBuffer* image, const GGlyphBox& box);
  GBitmapGlyphCacheNode(const GBitmapGlyphCacheNode& other) = default;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  // The four cached box values; the fifth stays.
  void GetBox(GGlyphBox* box) const;
  // The bytes an image of that box has; 0 when the box is not sound.
  static uint64_t ImageBytes(const GGlyphBox& box);

 private:
  int16_t left_ = 0;
  int16_t top_ = 0;
  uint16_t rowWidth_ = 0;
  uint16_t height_ = 0;
};

class GBitmapFontManager : public MPersistentObject {
 public:
  static constexpr RWClassID kKindId = 863;
  static constexpr uint32_t kVersion = 1;

  GBitmapFontManager() = default;
  GBitmapFontManager(const GBitmapFontManager& other);
  GBitmapFontManager& operator=(const GBitmapFontManager&) = delete;
  ~GBitmapFontManager() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  // The glyph image of a code; the size in bytes. *image is a new buffer
  // (a view of the cache for a cached glyph), null when it cannot be had.
  virtual uint32_t GetGlyphBitmap(void* font, uint16_t code, int32_t cache, int32_t angle, int32_t height,
                                  float xScale, float yScale, GGlyphBox* box, GByteBuffer** image,
                                  int32_t bold) = 0;
  // dst |= src moved dx pixels right (left when negative) and dy rows up
  // (down when negative); what moves past an edge is dropped.
  virtual void OrShiftedRows(const uint8_t* src, uint8_t* dst, uint32_t rowBytes, uint32_t rows, int32_t dy,
                             int32_t dx);
  // The walk along (x, y) from src into dst; answers the diagonal flag.
  virtual int32_t OrAlongLine(uint8_t* src, uint8_t* dst, uint32_t rowBytes, uint32_t rows, int32_t x,
                              int32_t y, int32_t diagonal);
  // The thickened image of src (width pixels, rows) in result, which with
  // work is of the grown size; box moves with the glyph. 1.
  virtual int32_t Embolden(const uint8_t* src, uint32_t width, uint32_t rows, uint8_t* result, GGlyphBox* box,
                           uint8_t* work, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  virtual void BoldOffsets(int32_t height, int16_t* first, int16_t* second);
  // The two vectors (x1, y1, x2, y2) of the offsets at the angle.
  virtual void RotateOffsets(int32_t angle, const int16_t offsets[2], float xScale, float yScale,
                             int16_t vectors[4]);
  // Replaces *image (rows of the glyph's width, 32-bit aligned; freed with
  // delete[]) by its emboldened form, and box and *size with it. False,
  // image untouched, when the grown image would be too large.
  virtual bool SimulateBold(uint8_t** image, uint32_t width, uint32_t rows, int32_t angle, float xScale,
                            float yScale, int32_t height, GGlyphBox* box, uint32_t* size);
  virtual uint32_t GetGlyphCount() const;
  virtual int32_t GetGlyphBox(void* font, uint16_t code, GGlyphBox* box) = 0;

  // Keeps a copy of the image with the box under the code.
  void StoreGlyph(uint16_t code, const uint8_t* image, uint32_t length, const GGlyphBox& box);
  bool FindGlyph(uint16_t code, GByteBuffer** image, GGlyphBox* box) const;
  bool FindGlyphBox(uint16_t code, GGlyphBox* box) const;
  void PrepareGlyph(void* font, uint16_t code, int32_t angle, int32_t height, float xScale, float yScale,
                    int32_t bold);
  const GGlyphCache* GetCache() const { return cache_; }

 private:
  GGlyphCache* cache_ = nullptr;  // owned; made on the first store
};

class GBitmapFontManagerNT : public GBitmapFontManager {
  RW_DECLARE_COLLECTABLE(GBitmapFontManagerNT)

 public:
  static constexpr RWClassID kClassId = 865;

  GBitmapFontManagerNT() = default;
  GBitmapFontManagerNT(const GBitmapFontManagerNT& other) = default;

  bool IsKindOf(RWClassID id) const override;
  uint32_t GetGlyphBitmap(void* font, uint16_t code, int32_t cache, int32_t angle, int32_t height,
                          float xScale, float yScale, GGlyphBox* box, GByteBuffer** image,
                          int32_t bold) override;
  int32_t GetGlyphBox(void* font, uint16_t code, GGlyphBox* box) override;
};
