// The rendering library's TrueType font files and their pool.
//
// GTTFontFileNT reads the TrueType file the engine maps for a font (the
// view and face offset of the font's TextFontRecord) and asks the engine
// for glyph outlines and metrics. Every read is checked against the view:
// a table directory, table or range outside it is absent. The outline
// record (RenderGlyph) is sized in one walk of the engine's path and filled
// in a second that never writes past the size.
//
// GTTFontFilePoolNT is the process's pool: it hands one file to every font
// of the same face, keyed by family name, italic bit, weight and the
// engine's identity of the face's file (so that two files that share a
// family name never share a file object and its glyph cache).
#pragma once

#include <cstdint>
#include <string>

#include "jobstream/ttflpool.h"
#include "jobstream/ttftfile.h"
#include "platform/engine/ddi.h"

class GTTFontFileNT : public GTTFontFileImp {
  RW_DECLARE_COLLECTABLE_OWN_CLONE(GTTFontFileNT)

 public:
  static constexpr RWClassID kClassId = 862;
  static constexpr uint32_t kVersion = 1;
  // Outline record values.
  static constexpr uint16_t kLineRecord = 1;
  static constexpr uint16_t kBezierRecord = 130;

  explicit GTTFontFileNT(GMutex* lock = nullptr);
  GTTFontFileNT(const GTTFontFileNT&) = delete;
  GTTFontFileNT& operator=(const GTTFontFileNT&) = delete;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // A file with a copy of this one's state and no lock.
  RWCollectable* Clone() const override;

  void QueryAtHeightFirst(GTTFontId font, int32_t emHeight, int32_t* a, int32_t* b) override;
  void QueryAtHeightSecond(GTTFontId font, int32_t emHeight, int32_t* a, int32_t* b) override;
  uint32_t ReadWholeTable(GTTFontId font, uint32_t tag, GByteBuffer** out, uint32_t length) override;
  uint32_t ReadTableRange(GTTFontId font, uint32_t tag, uint32_t offset, uint8_t* destination,
                          uint32_t length) override;
  uint32_t GetTableLength(GTTFontId font, uint32_t tag) override;
  int32_t CanCache() override { return 0; }
  // The glyph's outline record (cached ones from the glyph cache); the
  // caller caches a new one when it asks (GetGlyphImage).
  uint32_t RenderGlyph(const GTTGlyphRequest& request, GByteBuffer** image) override;
  uint32_t RenderGlyphMetrics(const GTTGlyphRequest& request) override;

  // Units per em times the transform's vertical scale, rounded; 0 without
  // a font.
  int32_t EmHeight(GTTFontId font);
  // (value x em + upem - 1) / upem; 0 for upem 0.
  static int32_t Scale(int32_t value, int32_t em, int32_t upem);
  // Copies count bytes at offset of the table (tag 0: of the face); the
  // bytes copied, -1 when the table is absent or the range outside it.
  int32_t Read(GTTFontId font, uint32_t tag, uint32_t offset, uint8_t* destination, uint32_t count);
  // The bytes at offset of the table, count of them inside it; null when not.
  const uint8_t* Locate(GTTFontId font, uint32_t tag, uint32_t offset, uint32_t count);
  // The offset of the face's table directory in a collection whose member
  // has the engine font's full name (a leading at sign skipped); 0 for a
  // plain file or when no member matches. False for a file that cannot be
  // read.
  static bool FindFaceInCollection(FONTOBJ* font, const uint8_t* image, uint32_t size,
                                   uint32_t* offset);

 private:
  // The size the record of the path is given: a walk of its records, and
  // room to spare.
  static uint32_t Estimate(PATHOBJ* path);
  // Writes the record of the path into out; the bytes written, 0 when they
  // would not fit in room.
  uint32_t OutlineRecord(FONTOBJ* font, PATHOBJ* path, uint16_t tag, uint8_t* out, uint32_t room);
  void Underlined(GTTFontId font, int32_t emHeight, bool strike, int32_t* a, int32_t* b);
  // Table start and length; false when absent.
  bool Table(GTTFontId font, uint32_t tag, const uint8_t** start, uint32_t* length);
};

class GTTFontFilePoolNT : public GTTFontFilePool {
 public:
  explicit GTTFontFilePoolNT(GMutex* lock = nullptr) : GTTFontFilePool(lock) {}
  // A new handle on the pooled file of the engine font's face; null
  // without a font or its metrics.
  GTTFontFile* FindOrCreate(GTTFontId font) override;
  GTTFontFile* GetFile(FONTOBJ* font) { return FindOrCreate(font); }
  uint32_t GetEntryCount();
};
