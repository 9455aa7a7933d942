// The renderer's font classes: bitmap fonts, whose glyphs are 1-bit images
// the engine renders (GBitmapFont on a GBitmapFontImp record, which owns a
// bitmap font manager), and TrueType fonts, which also give the back ends
// the font's TrueType file (GTTFont on a GTTFontImp record, which owns a
// handle on the pooled file). The back ends see them through GFont's
// interface only.
//
// A record restored from a spooled page is kind-checked with its manager
// and file; a record without them (one that handed its manager over with
// MergeFrom, or a handle whose record is of another kind) answers empty
// glyphs and no data.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "jobstream/font.h"
#include "jobstream/ttftfile.h"
#include "winnt/bmfontmg.h"

class GTextString;

class GBitmapFontImp : public GFontImp {
  RW_DECLARE_COLLECTABLE(GBitmapFontImp)

 public:
  static constexpr RWClassID kClassId = 858;
  static constexpr uint32_t kVersion = 1;

  // No manager (for restores).
  GBitmapFontImp() = default;
  // The record of the description, with a new manager from the
  // operating-system services.
  explicit GBitmapFontImp(const GFontDescription& description);
  GBitmapFontImp(const GBitmapFontImp& other);
  ~GBitmapFontImp() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  virtual int32_t GetFontKind() const { return GFont::kBitmapFont; }
  virtual int32_t IsFontDataAvailable() { return 1; }
  // Takes the other record's manager (when it has one); the other is left
  // without.
  void MergeFrom(GFontImp& newer) override;
  int32_t CaptureCodeGlyph(uint16_t code, int32_t characterSet) override;
  int32_t CaptureCodeRange(int32_t mode, int32_t characterSet) override;
  int32_t CaptureTextGlyphs(const GTextString& text, int32_t mode) override;

  // The glyph image of a code, with the inputs of the bold simulation; the
  // size in bytes (0, *image null, without a manager).
  uint32_t GetGlyphBitmap(uint16_t code, int32_t cache, GGlyphBox* box, GByteBuffer** image);
  int32_t GetGlyphBox(uint16_t code, GGlyphBox* box);
  GBitmapFontManager* GetManager() const { return manager_; }

 protected:
  // The capture mode bit of the record's kind.
  virtual int32_t CaptureBit() const { return GFont::kCaptureBitmap; }
  // Whether a range or text capture visits every code after a failure.
  virtual bool CaptureAll() const { return false; }
  template <class Codes>
  int32_t CaptureCodes(int32_t mode, int32_t characterSet, uint32_t count, Codes code);

 private:
  GBitmapFontManager* manager_ = nullptr;  // owned
};

class GTTFontImp : public GBitmapFontImp {
  RW_DECLARE_COLLECTABLE(GTTFontImp)

 public:
  static constexpr RWClassID kClassId = 854;
  static constexpr uint32_t kVersion = 1;

  GTTFontImp() = default;
  // The bitmap record, then the pooled file of the description's engine
  // font (its provider font id).
  explicit GTTFontImp(const GFontDescription& description);
  GTTFontImp(const GTTFontImp& other);
  ~GTTFontImp() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  int32_t GetFontKind() const override { return GFont::kTrueTypeFont; }
  int32_t IsFontDataAvailable() override;
  void MarkSaved(uint32_t job) override;
  int32_t QueryCellFirst(int32_t a, int32_t b) override;
  int32_t QueryCellSecond(int32_t a, int32_t b) override;
  int32_t IsReady() override;
  int32_t CaptureCodeGlyph(uint16_t code, int32_t characterSet) override;
  // The file's data of every code, and the glyph images that a back end
  // drawing the font with bitmaps asks for (by glyph index).
  int32_t CaptureTextGlyphs(const GTextString& text, int32_t mode) override;

  // The file's operations for the record's engine font.
  uint32_t GetTable(uint32_t index, int32_t allowCache, GByteBuffer** out);
  uint32_t ReadTableRange(uint32_t index, uint32_t offset, int32_t allowCache, uint8_t* destination,
                          uint32_t length);
  uint32_t GetGlyphData(int32_t allowCache, uint32_t glyph, GByteBuffer** out);
  uint32_t GetGlyphImage(const GTTGlyphRequest& request, GByteBuffer** out);
  uint32_t GetGlyphMetrics(const GTTGlyphRequest& request);
  bool GetGlyphOffset(uint32_t glyph, uint32_t* start);
  int32_t GetFontBox(int16_t box[4]);
  uint32_t GetGlyphIndex(uint32_t code, int32_t characterSet);
  int32_t GetNumGlyphs(uint16_t* count);
  int32_t GetTypoDescender(int16_t* descender);
  int32_t GetHMetrics(uint32_t glyph, uint16_t* advance, int16_t* bearing);
  int32_t GetVMetrics(uint32_t glyph, uint16_t* advance, int16_t* bearing);
  uint32_t GetTableLength(uint32_t index);
  GTTFontFile* GetFontFile() const { return file_; }

 protected:
  int32_t CaptureBit() const override { return GFont::kCaptureTrueType; }
  bool CaptureAll() const override { return true; }

 private:
  GTTFontId Id() const { return reinterpret_cast<GTTFontId>(GetProviderFontId()); }
  int32_t Query(bool strike);

  GTTFontFile* file_ = nullptr;  // owned
  // The captures (glyph, code, character set) whose rendering step made an
  // image for the engine font held then; not stored. That step only
  // answers whether an image can be made, the same each time for one
  // engine font, and every text written into a spooled page asks it again.
  GProviderFontId renderedFor_ = 0;
  std::unordered_set<uint64_t> rendered_;
  // The text codes (code, character set) whose every capture step answered
  // 1, while no font data has changed since (GFontDataChangeCount) for the
  // engine font held then: the same text on every page of a spooled job
  // would otherwise go through each lookup again. Not stored, not copied.
  GProviderFontId capturedFor_ = 0;
  uint64_t capturedAt_ = 0;
  std::unordered_set<uint64_t> captured_;
};

class GBitmapFont : public GFont {
  RW_DECLARE_COLLECTABLE(GBitmapFont)

 public:
  static constexpr RWClassID kClassId = 857;
  static constexpr uint32_t kVersion = 1;

  GBitmapFont() = default;
  // A new record of the description; owner: the job whose font database
  // keeps it.
  GBitmapFont(const GFontDescription& description, GFontOwner* owner);
  GBitmapFont(GFontImp* record, GFontOwner* owner) : GFont(record, owner) {}
  GBitmapFont(const GBitmapFont& other) = default;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;

  int32_t GetFontKind() const override;
  int32_t IsFontDataAvailable() override;
  // The placement is the box's left and top, its row width and height.
  uint32_t GetGlyphBitmap(uint16_t code, int32_t option, GGlyphRect& rect, GByteBuffer** image) override;
  uint32_t GetGlyphBitmap(uint16_t code, int32_t cache, GGlyphBox* box, GByteBuffer** image);
  int32_t GetGlyphBox(uint16_t code, GGlyphBox* box);

 protected:
  // The record when it is a bitmap record, else null.
  GBitmapFontImp* Bitmap() const;
};

class GTTFont : public GBitmapFont {
  RW_DECLARE_COLLECTABLE(GTTFont)

 public:
  static constexpr RWClassID kClassId = 853;
  static constexpr uint32_t kVersion = 1;

  GTTFont() = default;
  GTTFont(const GFontDescription& description, GFontOwner* owner);
  GTTFont(GFontImp* record, GFontOwner* owner) : GBitmapFont(record, owner) {}
  GTTFont(const GTTFont& other) = default;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;

  uint32_t GetTable(uint32_t index, int32_t allowCache, GByteBuffer** out) override;
  uint32_t ReadTableRange(uint32_t index, uint32_t offset, int32_t allowCache, uint8_t* destination,
                          uint32_t length);
  uint32_t GetGlyphData(int32_t allowCache, uint32_t glyph, GByteBuffer** out) override;
  uint32_t GetGlyphImage(const GTTGlyphRequest& request, GByteBuffer** out);
  uint32_t GetGlyphMetrics(const GTTGlyphRequest& request);
  bool GetGlyphOffset(uint32_t glyph, uint32_t* start);
  int32_t GetFontBox(int16_t box[4]);
  uint32_t GetGlyphIndex(uint32_t code, int32_t characterSet) override;
  int32_t GetNumGlyphs(uint16_t* count);
  int32_t GetTypoDescender(int16_t* descender);
  int32_t GetHMetrics(uint32_t glyph, uint16_t* advance, int16_t* bearing);
  int32_t GetVMetrics(uint32_t glyph, uint16_t* advance, int16_t* bearing);
  uint32_t GetTableLength(uint32_t index) override;

 private:
  GTTFontImp* TrueType() const;
};
