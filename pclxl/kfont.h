// What the PCL XL back end has sent of its fonts.
//
// GKestrelFontState and its counted GKestrelFontStateRef add to the common
// download state what a PCL XL font needs: the code set of the codes it
// may still take (its capacity), the glyphs sent (components and glyph 0
// included), the printer font of a resident font and whether a vertical
// font's characters carry top side bearings. GKestrelFontList is the back
// end's list of fonts with its match rule; GKestrelCodeMap numbers the
// characters of Unicode text for downloaded fonts.
#pragma once

#include <cstdint>

#include "jobstream/codemap.h"
#include "jobstream/dlstate.h"
#include "jobstream/pdlgen.h"
#include "persist/countptr.h"

class GDeviceFontDescription;
class GFont;
class GKestrel;

class GKestrelCodeMap : public GBackEndAuxiliary, public GCharCodeMap {
 public:
  // The counter steps over 0x2000-0x20FF (characters that map to
  // themselves) and stops before 0xFF00: no numbered code meets 0xFFFF,
  // the character of glyph 0.
  static constexpr uint16_t kGapStart = 0x2000;
  static constexpr uint16_t kGapEnd = 0x2100;
  static constexpr uint16_t kEnd = 0xFF00;
  // What a code gets once every number is given: the default character.
  static constexpr uint16_t kNoCode = 0xFFFF;

  uint16_t Map(uint16_t code) override;

 protected:
  void AdvanceCode() override;
};

class GKestrelFontState : public GFontDownloadState {
 public:
  explicit GKestrelFontState(GKestrel* owner);
  ~GKestrelFontState() override;

  // Forgets the glyphs sent as well.
  void Unload() override;

  // A vertical TrueType font whose characters carry top side bearings.
  void SetVerticalMetrics(int32_t flag) { verticalMetrics_ = flag; }
  int32_t GetVerticalMetrics() const { return verticalMetrics_; }
  // The encoding the font's codes are in.
  void SetEncoding(int32_t encoding) { SetExtra(static_cast<uint32_t>(encoding)); }
  int32_t GetEncoding() const { return static_cast<int32_t>(GetExtra()); }
  // The codes the font may hold at the printer; 0: none (no header).
  void SetCapacity(uint16_t capacity) { capacity_ = capacity; }
  uint16_t GetCapacity() const { return capacity_; }
  void AddGlyph(uint16_t glyph) { glyphs_.Add(glyph); }
  bool HasGlyph(uint16_t glyph) const { return glyphs_.Contains(glyph); }
  // A TrueType font whose header could not be written, sent as bitmaps.
  void SetTrueTypeAsBitmap() { trueTypeAsBitmap_ = true; }
  bool IsTrueTypeAsBitmap() const { return trueTypeAsBitmap_; }
  // A resident font's description (kind 1).
  void SetDeviceFont(GDeviceFontDescription* description);
  GDeviceFontDescription* GetDeviceFont() const;

 private:
  int32_t verticalMetrics_ = 0;
  uint16_t capacity_ = 0;
  bool trueTypeAsBitmap_ = false;
  GCodeSet glyphs_;
  GCountedPtr deviceFont_;
};

class GKestrelFontStateRef : public GFontDownloadStateRef {
 public:
  // A new state made for owner.
  explicit GKestrelFontStateRef(GKestrel* owner);
  // A further reference onto state.
  explicit GKestrelFontStateRef(GKestrelFontState* state);
  ~GKestrelFontStateRef() override;

  // A new reference onto the same state; the caller owns it.
  virtual GKestrelFontStateRef* Clone() const;
  virtual void SetVerticalMetrics(int32_t flag) { State()->SetVerticalMetrics(flag); }
  virtual int32_t GetVerticalMetrics() const { return State()->GetVerticalMetrics(); }

  GKestrelFontState* State() const { return static_cast<GKestrelFontState*>(GetState()); }
  // The font's PCL XL state, or null when it has none (or another back
  // end's).
  static GKestrelFontStateRef* Of(const GFont* font);
};

class GKestrelFontList : public GBackEndAuxiliary, public GDownloadedFontList {
 public:
  // The first listed font with the same face, italic flag, weight and
  // character set, of the kind the font would go as, and (by kind) the
  // same size and drawing or the same vertical flag. Its state is attached
  // to the font (replacing any the font had) and answered; null for none.
  GFontDownloadStateRef* FindMatch(GFont* font) override;
};
