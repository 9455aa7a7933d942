// A font for the tests of text runs: fixed kind, break character and
// escapement, a width of 5 + code % 10 for every code, and a record of the
// glyph captures asked of it. Stored, so that runs with a font round-trip.
#pragma once

#include <cstdint>
#include <vector>

#include "jobstream/font.h"
#include "persist/fields.h"

namespace zktest {

class TextFont : public GFont {
  RW_DECLARE_COLLECTABLE(TextFont)

 public:
  static constexpr RWClassID kClassId = 0x7E60;

  TextFont() { ++live; }
  TextFont(int32_t kind, uint16_t breakChar, float escapement)
      : kind_(kind), breakChar_(breakChar), escapement_(escapement) {
    ++live;
  }
  TextFont(const TextFont& other) : GFont(other), kind_(other.kind_), breakChar_(other.breakChar_), escapement_(other.escapement_) {
    ++live;
  }
  ~TextFont() override { --live; }

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override { return id == kClassId || GFont::IsKindOf(id); }
  bool IsEqualTo(const MPersistentObject* other) const override;

  int32_t GetFontKind() const override { return kind_; }
  uint16_t GetBreakChar() const override { return breakChar_; }
  GAngle GetEscapement() const override { return GAngle(escapement_); }
  int32_t GetTextWidths(const GTextString& text, GAdvanceArray& widths) override;
  int32_t PrepareTextForSpool(const GTextString& text, int32_t mode) override;

  static int16_t WidthOf(uint16_t code) { return static_cast<int16_t>(5 + code % 10); }

  // Modes of the captures asked, in order.
  std::vector<int32_t> captures;
  static inline int live = 0;

 private:
  int32_t kind_ = kTrueTypeFont;
  uint16_t breakChar_ = 32;
  float escapement_ = 0.0f;
};

}  // namespace zktest
