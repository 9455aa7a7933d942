// GFont: the font handle of a run of text, as the text-string graphic sees
// it. The handle's record, metrics, download state and stored form come
// with the font classes that derive from it; here stands only what a text
// run asks of its font.
#pragma once

#include <cstdint>

#include "jobstream/geom.h"
#include "persist/pobject.h"

class GAdvanceArray;
class GTextString;

class GFont : public MPersistentObject {
 public:
  // Kind id only: the derived font classes are the ones stored.
  static constexpr RWClassID kKindId = 851;
  // Font kinds.
  static constexpr int32_t kBitmapFont = 1;
  static constexpr int32_t kTrueTypeFont = 3;
  // Glyph-capture modes: the font's bit.
  static constexpr int32_t kCaptureBitmap = 1;
  static constexpr int32_t kCaptureTrueType = 2;

  GFont() = default;
  GFont(const GFont& other) = default;
  ~GFont() override;

  bool IsKindOf(RWClassID id) const override;

  virtual int32_t GetFontKind() const = 0;
  // The word-break code.
  virtual uint16_t GetBreakChar() const = 0;
  // The direction of the baseline.
  virtual GAngle GetEscapement() const = 0;
  // Fills widths (one place a code of text, made writable first); 0 when
  // not even the default character has a width.
  virtual int32_t GetTextWidths(const GTextString& text, GAdvanceArray& widths) = 0;
  // Captures what a later download of the text's glyphs needs, before the
  // text is written into a spooled page; mode is the font's capture bit.
  virtual int32_t PrepareTextForSpool(const GTextString& text, int32_t mode) = 0;

  // The capture mode for the font's kind.
  int32_t CaptureMode() const { return GetFontKind() == kBitmapFont ? kCaptureBitmap : kCaptureTrueType; }
};
