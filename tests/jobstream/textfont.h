// A font for the tests of text runs: a record with a fixed break character
// and escapement, a provider giving every code the width 5 + code % 10, and
// a record of the glyph captures asked of it. Its handles belong to one job
// that lives as long as the test program, so that runs with a font
// round-trip through its font database.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "jobstream/font.h"
#include "jobstream/fontprov.h"
#include "persist/fields.h"

class GFontOwner;

namespace zktest {

// Widths 5 + code % 10; the default character (0) has width 5.
class TextWidths : public GFontProvider {
  RW_DECLARE_COLLECTABLE(TextWidths)

 public:
  static constexpr RWClassID kClassId = 0x7E62;
  bool IsKindOf(RWClassID id) const override { return id == kClassId || GFontProvider::IsKindOf(id); }
  bool IsEqualTo(const MPersistentObject* other) const override {
    return other && other->ClassId() == kClassId;
  }
  int32_t GetCharWidthRange(GProviderFontId, uint16_t first, uint16_t last, int16_t* widths) override;
  int32_t GetCharWidth(GProviderFontId, uint16_t code, int16_t& width) override;
  int32_t QueryCellFirst(GProviderFontId, int16_t, int32_t, int32_t) override { return 0; }
  int32_t QueryCellSecond(GProviderFontId, int16_t, int32_t, int32_t) override { return 0; }
};

class TextFontRecord : public GFontImp {
  RW_DECLARE_COLLECTABLE(TextFontRecord)

 public:
  static constexpr RWClassID kClassId = 0x7E61;
  TextFontRecord() = default;
  explicit TextFontRecord(const GFontDescription& description) : GFontImp(description) {}
  bool IsKindOf(RWClassID id) const override { return id == kClassId || GFontImp::IsKindOf(id); }
  int32_t CaptureTextGlyphs(const GTextString&, int32_t mode) override {
    captures.push_back(mode);
    return 1;
  }
  int32_t CaptureCodeRange(int32_t mode, int32_t characterSet) override {
    faceCaptures.emplace_back(mode, characterSet);
    return 1;
  }
  // Modes of the captures asked, in order (not stored).
  std::vector<int32_t> captures;
  std::vector<std::pair<int32_t, int32_t>> faceCaptures;
};

class TextFont : public GFont {
  RW_DECLARE_COLLECTABLE(TextFont)

 public:
  static constexpr RWClassID kClassId = 0x7E60;

  // No record.
  TextFont() { ++live; }
  TextFont(int32_t kind, uint16_t breakChar, float escapement);
  TextFont(const TextFont& other) : GFont(other), kind_(other.kind_) { ++live; }
  ~TextFont() override { --live; }

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override { return id == kClassId || GFont::IsKindOf(id); }
  bool IsEqualTo(const MPersistentObject* other) const override;

  int32_t GetFontKind() const override { return kind_; }
  int32_t IsFontDataAvailable() override { return 1; }

  // The captures of the font's record.
  std::vector<int32_t>& Captures();
  std::vector<std::pair<int32_t, int32_t>>& FaceCaptures();

  static int16_t WidthOf(uint16_t code) { return static_cast<int16_t>(5 + code % 10); }
  // The job the test fonts belong to.
  static GFontOwner* Owner();

  static inline int live = 0;

 private:
  int32_t kind_ = kTrueTypeFont;
};

}  // namespace zktest
