// GPcl5e's colours: the page's colour mode and nine palettes, palette, pen
// and fill-type selection, pen and fill colours in GL/2, foreground colours
// in PCL, dither patterns for monochrome output, pattern paints,
// transparency and the raster operation.
#include "pcl5/pcl5color.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "config/colorattr.h"
#include "config/dither.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/huewise.h"
#include "config/valattr.h"
#include "jobstream/paint.h"
#include "jobstream/rasterop.h"
#include "persist/countptr.h"
#include "jobstream/bitmap.h"
#include "jobstream/rpaint.h"
#include "pcl5/pcl5raster.h"
#include "services/drvsrvcs.h"

namespace {

constexpr uint32_t kServicesValueKey = 339;
constexpr uint32_t kColorModeKey = 296;
constexpr uint32_t kCalibrationKey = 304;
constexpr uint32_t kCalibrationOverrideKey = 208;
constexpr uint32_t kFirstValueListKey = 537;
constexpr uint32_t kSecondValueListKey = 533;
constexpr uint32_t kEnhancedFirstValueListKey = 543;
constexpr uint32_t kEnhancedAListKey = 545;
constexpr uint32_t kEnhancedBListKey = 547;

// Run fills in the arguments by letter: %fA is the first, %fE the fifth, which is why callers pad
// with zeros. %A0 writes a number as text and %I1 as one byte. The byte count before W must match
// what follows: here 6, the colour space and five fixed bytes.
constexpr const char* kDefineDirectPalette = "#1B&p%fA%A0i6c%fA%A0S#1B*v6W%fB%I1#03#08#08#08#08";
constexpr const char* kDefineOneBitPalette = "#1B&p%fA%A0i6c%fA%A0S#1B*v6W%fB%I1#01#01#08#08#08";
constexpr const char* kDefineFourBitPalette = "#1B&p%fA%A0i6c%fA%A0S#1B*v6W%fB%I1#01#04#08#08#08";
constexpr const char* kDefineEightBitPalette = "#1B&p%fA%A0i6c%fA%A0S#1B*v6W%fB%I1#01#08#08#08#08";
constexpr const char* kPlainCalibration = "#1B*o3W#06#04%fC%I1#1B*t%fD%A0J";
constexpr const char* kEnhancedCalibration = "#1B*o4W#09%fC%I1%fD%I1%fE%I1";
constexpr int32_t kColourSpace = 2;

bool IsBlack(uint8_t r, uint8_t g, uint8_t b) { return r == 0 && g == 0 && b == 0; }
bool IsWhite(uint8_t r, uint8_t g, uint8_t b) { return r == 255 && g == 255 && b == 255; }

// A null tree, a missing key and an object of another class all give null, so callers test only
// once.
const GValueAttribute* ValueAttribute(const MPersistentObject* tree, uint32_t key) {
  const MPersistentObject* found = tree ? tree->FindByKey(key) : nullptr;
  return found && found->IsKindOf(GValueAttribute::kClassId)
             ? static_cast<const GValueAttribute*>(found)
             : nullptr;
}

bool IsCalibration(const MPersistentObject* object) {
  return object && (object->IsKindOf(GHuewiseAttribute::kClassId) ||
                    object->IsKindOf(GHuewiseEnhancedAttribute::kClassId));
}

// The document's colour adjustment of the class; the one under the
// replacement key is not it.
const MPersistentObject* Adjustment(MPersistentObject* document, RWClassID classId) {
  if (!document || !document->IsComposite()) return nullptr;
  std::unique_ptr<GCompositeIterator> it(document->CreateIterator());
  while (it && it->Advance()) {
    const MPersistentObject* child = it->Current();
    // The replacement is skipped by key because it may be of the same class as the document's own
    // adjustment.
    if (child && child->ClassId() == classId && child->GetKey() != kCalibrationOverrideKey) {
      return child;
    }
  }
  return nullptr;
}

// The calibration values of the page: three pairs, and the enhanced form's
// two single values.
struct Calibration {
  bool enhanced = false;
  // The first index is the palette group (see kPairOf), the second the value within the pair.
  int32_t pair[3][2] = {};
  int32_t a = 0;
  int32_t b = 0;
};

uint8_t GreyOf(const GGrayConversion& gray, uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint8_t>(gray.Gray(r, g, b) & 0xFF);
}

}  // namespace

// ------------------------------------------------------------ pattern record

const GPcl5ePalette::Entry* GPcl5ePalette::ForId(int32_t id) const {
  // Ids count from 1 and the table from 0. Id 0 means no pattern and gives null.
  return id >= 1 && id <= kEntries ? &entries_[id - 1] : nullptr;
}

int32_t GPcl5ePalette::FindDither(uint32_t grey) const {
  for (int32_t i = 0; i < kEntries; ++i) {
    const Entry& e = entries_[i];
    // The range is half open, so neighbouring dithers never both match a grey; the answer is an
    // id, with 0 for none.
    if (e.kind == kDither && e.low <= grey && grey < e.high) return i + 1;
  }
  return 0;
}

int32_t GPcl5ePalette::Claim(int32_t index) {
  if (entries_[index].kind == kUnused && used_ < kEntries) ++used_;
  // The old record is wiped at once, so a dither range of the pattern being replaced can no longer
  // be found. The caller records the new contents afterwards.
  entries_[index] = Entry{};
  return index + 1;
}

void GPcl5ePalette::Record(int32_t id, const Entry& entry) {
  if (id >= 1 && id <= kEntries) entries_[id - 1] = entry;
}

// ---------------------------------------------------------------- state

GPcl5e::ColorState* GPcl5e::NewColorState() { return new ColorState; }

void GPcl5e::ColorStateDeleter::operator()(ColorState* state) const { delete state; }

void GPcl5e::ResetColorState() {
  // The job's grey conversion outlives a reset.
  GGrayConversion gray = color_->gray;
  // The grey conversion was copied out first because this deletes the old state.
  color_.reset(NewColorState());
  color_->gray = gray;
}

void GPcl5e::SetGrayConversion(const GGrayConversion& conversion) { color_->gray = conversion; }

const GGrayConversion& GPcl5e::GetGrayConversion() const { return color_->gray; }

int32_t GPcl5e::GetPenColorKind() const { return color_->penColorKind; }
int32_t GPcl5e::GetBrushColorKind() const { return color_->brushColorKind; }
int32_t GPcl5e::GetPaletteInUse() const { return color_->paletteInUse; }
int32_t GPcl5e::GetFillType() const { return color_->fillType; }
bool GPcl5e::IsForceBlack() const { return color_->forceBlack != 0; }

// The caches say what the printer was last told, and a command is skipped when they match.
// Forgetting them makes the next selection write again. written has one word for each context,
// with bit 1 for the pen and bit 2 for the brush.
void GPcl5e::ResetColorCaches() {
  ColorState& c = *color_;
  c.paletteInUse = kPaletteUnknown;
  c.fillType = 0;
  c.pen = GPcl5eCachedColor{};
  c.brush = GPcl5eCachedColor{};  // black, in no palette
  c.written[0] = c.written[1] = 0;
  selectedPen_ = kPenUnknown;
}

// The first entry into GL/2 on a page: the GL/2 side's caches are gone.
void GPcl5e::SelectGL2Palette() {
  color_->fillType = 0;
  color_->written[kContextGL2] = 0;
  SelectPalette(2);
}

void GPcl5e::MakeSourceTransparent() { SetSourceTransparency(1); }


// ------------------------------------------------------------ colour setup

void GPcl5e::RunPageColorSetup() { SetupPageColour(); }

// Works out colorMode_ first: 0 prints greys, 1 colours, 2 monochrome with dither patterns. Then
// it reads the calibration, defines the nine palettes with it and drops the caches that described
// the old ones. Monochrome stops early, as it uses no palettes.
void GPcl5e::SetupPageColour() {
  ColorState& c = *color_;
  if (GDriverServices* services = GetServices()) {
    GPeripheral* root = services->GetConfigurationRoot();
    const GValueAttribute* value =
        ValueAttribute(root ? root->GetConfiguration() : nullptr, kServicesValueKey);
    // Without the attribute the earlier value of colorServices_ stays.
    if (value) colorServices_ = value->GetValue();
  }
  GState* document = GetState(kDocumentStateKey);
  if (const GValueAttribute* mode = ValueAttribute(document, kColorModeKey)) {
    // Value 0 gives colour and 3 monochrome. Value 1 gives grey when colorServices_ is 0 or 1, and
    // only 1 also sends a command; otherwise it gives monochrome. Other values leave the mode
    // alone.
    switch (mode->GetValue()) {
      case 0:
        colorMode_ = 1;
        break;
      case 1:
        if (colorServices_ == 1) {
          colorMode_ = 0;
          Run("#1B&b1M");
        } else {
          colorMode_ = colorServices_ == 0 ? 0 : 2;
        }
        break;
      case 3:
        colorMode_ = 2;
        break;
      default:
        break;
    }
  }
  if (colorMode_ == 2) return;

  // Calibration of the palettes.
  const GValueAttribute* calibrationValue = ValueAttribute(document, kCalibrationKey);
  // The plain form wins when the document holds both.
  const MPersistentObject* adjustment = Adjustment(document, GHuewiseAttribute::kClassId);
  if (!adjustment) adjustment = Adjustment(document, GHuewiseEnhancedAttribute::kClassId);
  if (calibrationValue && adjustment) {
    const int16_t v = calibrationValue->GetValue();
    // With 10 the replacement serves only while the page counter is 0; with 9 it serves from
    // counter 1 on. If the replacement is missing or no calibration, the document's own adjustment
    // stays.
    if ((GetPageCounter() == 0 && v == 10) || (GetPageCounter() >= 1 && v == 9)) {
      const MPersistentObject* other = document->FindByKey(kCalibrationOverrideKey);
      if (IsCalibration(other)) adjustment = other;
    }
  }
  const bool calibrated = calibrationValue && IsCalibration(adjustment);
  Calibration cal;
  if (calibrated) {
    const GCountedPtr configuration(GetConfiguration());
    cal.enhanced = adjustment->IsKindOf(GHuewiseEnhancedAttribute::kClassId);
    // This cast is made before the class is looked at, so plain may be used only when cal.enhanced
    // is false.
    const auto* plain = static_cast<const GHuewiseAttribute*>(adjustment);
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 2; ++j) {
        uint8_t raw = 0;
        if (cal.enhanced) {
          static_cast<const GHuewiseEnhancedAttribute*>(adjustment)->GetEnhancedValue(i, j, raw);
        } else {
          plain->GetValue(i, j, raw);
        }
        const uint32_t list = j == 1         ? kSecondValueListKey
                              : cal.enhanced ? kEnhancedFirstValueListKey
                                             : kFirstValueListKey;
        // The raw byte is looked up in the configuration's list to get the number sent to the
        // printer. The first value of a pair has its own list in the enhanced form; the second
        // shares one list.
        cal.pair[i][j] = GetAttributeItemValue(list, configuration, raw);
      }
    }
    if (cal.enhanced) {
      const auto* enhanced = static_cast<const GHuewiseEnhancedAttribute*>(adjustment);
      uint8_t raw = 0;
      enhanced->GetEnhancedValue(3, 2, raw);
      cal.a = GetAttributeItemValue(kEnhancedAListKey, configuration, raw);
      raw = 0;
      enhanced->GetEnhancedValue(3, 3, raw);
      cal.b = GetAttributeItemValue(kEnhancedBListKey, configuration, raw);
    }
    // Palette 1 takes pair 0 and palette 2 takes pair 1. When the two pairs are equal, GL/2
    // colours need no palette of their own and GL2Palette answers 1. The third pair does not
    // matter here.
    c.singlePalette = cal.pair[0][0] == cal.pair[1][0] && cal.pair[0][1] == cal.pair[1][1] ? 1 : 0;
  } else {
    c.singlePalette = 1;
  }

  // The nine palettes; each pair of calibration values belongs to a group.
  static constexpr int32_t kPairOf[10] = {0, 0, 1, 2, 2, 2, 2, 1, 1, 1};
  for (int32_t id = 1; id <= 9; ++id) {
    const char* definition = id <= 3              ? kDefineDirectPalette
                             : id == 4 || id == 7 ? kDefineOneBitPalette
                             : id == 5 || id == 8 ? kDefineFourBitPalette
                                                  : kDefineEightBitPalette;
    // The definition also selects the palette, so the plain calibration sent next applies to this
    // one and has to stay inside the loop.
    Run(definition, {id, kColourSpace});
    if (calibrated && !cal.enhanced) {
      const int32_t* pair = cal.pair[kPairOf[id]];
      Run(kPlainCalibration, {0, 0, pair[0], pair[1]});
    }
  }
  if (calibrated && cal.enhanced) {
    // Each row holds the last three bytes of one command. The first six carry the three pairs,
    // with 4 marking a first value and 0 a second, then the pair's number. The seventh says
    // whether a is nonzero, and a and b follow even when they are 0.
    const int32_t rows[9][3] = {
        {4, 0, cal.pair[0][0]},     {0, 0, cal.pair[0][1]}, {4, 1, cal.pair[1][0]},
        {0, 1, cal.pair[1][1]},     {4, 2, cal.pair[2][0]}, {0, 2, cal.pair[2][1]},
        {2, 3, cal.a != 0 ? 1 : 0}, {3, 3, cal.a},          {1, 3, cal.b}};
    for (const auto& row : rows) Run(kEnhancedCalibration, {0, 0, row[0], row[1], row[2]});
  }
  // New palettes hold none of the colours cached before.
  c.pen = GPcl5eCachedColor{};
  c.brush = GPcl5eCachedColor{};
  c.written[0] = c.written[1] = 0;
  // The loop selected palettes behind SelectPalette's back. Without this reset, the call below
  // could take palette 1 for already selected and leave the last one active.
  c.paletteInUse = kPaletteUnknown;
  // The raster palettes are defined anew: nothing is programmed in them.
  ForgetRasterPalette();
  SelectPalette(1);
  c.paletteTable = GPaletteTable();
}

// -------------------------------------------------------------- selection

void GPcl5e::SelectPalette(int32_t id) {
  ColorState& c = *color_;
  // Monochrome has no palettes to select, and a palette already in use costs no output.
  if ((colorMode_ != 0 && colorMode_ != 1) || id == c.paletteInUse) return;
  const bool inGL2 = GetContext() == kContextGL2;
  // Palettes are selected by a PCL command, so a caller in GL/2 is taken out and brought back at
  // the end.
  if (inGL2) EnterPCL(0, false);
  Run("#1B&p%fE%A0S", {0, 0, 0, 0, id});
  c.paletteInUse = id;
  // After a switch to any palette but 2, the next SelectPen writes its SP again.
  if (id != 2) selectedPen_ = kPenUnknown;
  if (inGL2) EnterGL2(0);
}

void GPcl5e::SelectPen(int32_t pen) {
  if (pen == selectedPen_) return;
  EnterGL2(0);
  Run("SP%fE%A0", {0, 0, 0, 0, pen});
  selectedPen_ = pen;
}

void GPcl5e::AnchorFillPatterns(bool atBrushOrigin) {
  // The anchor is a GL/2 setting, written only when it changes. Outside GL/2 the call does
  // nothing, and fillsAtBrushOrigin_ keeps the last anchor written.
  if (GetContext() != kContextGL2 || (fillsAtBrushOrigin_ != 0) == atBrushOrigin) return;
  if (atBrushOrigin) {
    Run("AC0,0");
  } else {
    Run("AC%fA%A0,4", {HalftoneAnchor()});
  }
  fillsAtBrushOrigin_ = atBrushOrigin ? 1 : 0;
  // A pen or fill pattern written before now lies on the other anchor.
  color_->written[kContextGL2] = 0;
}

// Writes only a change of type. Callers that add parameters set fillType to 0 first, so that the
// FT is there for the parameters to follow.
void GPcl5e::SelectFillType(int32_t type) {
  if (type == color_->fillType) return;
  EnterGL2(0);
  Run("FT%fE%A0", {0, 0, 0, 0, type});
  color_->fillType = type;
}

// ---------------------------------------------------------------- colours

namespace {

// The palette a GL/2 pen or fill colour is set in.
int32_t GL2Palette(const GPcl5e::ColorState& c, uint8_t r, uint8_t g, uint8_t b) {
  // Equal calibration makes palette 1 good for every colour.
  if (c.singlePalette) return 1;
  // Black and white stay in palette 1 if it is selected already, which saves a switch; from any
  // other palette they go to 2.
  if ((IsBlack(r, g, b) || IsWhite(r, g, b)) && c.paletteInUse == 1) return 1;
  return 2;
}

// Paints with user pattern id: the GL/2 fill type (always written) and
// its colour fill mode, or the PCL area fill. A brush's own pattern is
// tiled from the brush origin, a colour's dither from the halftone cell.
void FillWithPattern(GPcl5e& pcl, GPcl5e::ColorState& c, int32_t context, int32_t id, bool brushPattern) {
  if (context == GPcl5e::kContextGL2) {
    pcl.AnchorFillPatterns(brushPattern);
    // The text run below continues the FT command, so it must come out even if type 22 is current.
    // Id 5 gives FT22,5CF2.
    c.fillType = 0;
    pcl.SelectFillType(22);
    pcl.Run(",%fA%A0CF2", {id});
    // Remembering the id keeps PatternInUse from giving it away while the printer still fills with
    // it.
    c.gl2FillPatternId = id;
  } else {
    pcl.Run("#1B*c%fA%A0G#1B*v4T", {id});
    c.pclPatternId = id;
  }
}

}  // namespace

uint16_t GPcl5e::SetPenColor(GColorPaint* paint) {
  ColorState& c = *color_;
  c.penColorKind = kColorSolid;
  const GColor* color = paint ? paint->GetColor() : nullptr;
  const GRGBColor rgb = color ? color->ToRGBColor() : GRGBColor();
  uint8_t r = rgb.GetRed();
  uint8_t g = rgb.GetGreen();
  uint8_t b = rgb.GetBlue();
  // Monochrome has no pen colours: black is a 100 percent screen, white 0 percent, and anything
  // else a dither pattern.
  if (colorMode_ == 2) {
    if (IsBlack(r, g, b) || IsWhite(r, g, b)) {
      EnterGL2(0);
      Run("SV1,%fA%A0", {IsBlack(r, g, b) ? 100 : 0});
      // No pattern is referred to now, so the previous one may be taken again.
      c.penPatternId = 0;
    } else {
      const int32_t id = PatternForColour(r, g, b);
      // A new dither is downloaded in PCL, so GL/2 is entered only after PatternForColour.
      EnterGL2(0);
      AnchorFillPatterns(false);
      Run("SV22,%fA%A0", {id});
      c.penPatternId = id;
    }
  } else {
    const int32_t wanted = GL2Palette(c, r, g, b);
    // A cached pen belongs to one palette's entry. In another palette that entry may hold
    // something else, so the colour has to be sent again.
    if (c.pen.palette != wanted) c.pen = GPcl5eCachedColor{};
    // GL/2 first: its first entry on a page selects palette 2.
    EnterGL2(0);
    SelectPalette(wanted);
    SelectPen(kUsePen);
    // Converted before the comparison because the cache holds what was sent, which in grey mode is
    // the grey.
    if (colorMode_ == 0) r = g = b = GreyOf(c.gray, r, g, b);
    if (!c.pen.Matches(r, g, b)) {
      Run("PC%fD%A0,%fA%A0,%fB%A0,%fC%A0", {r, g, b, kUsePen});
      c.pen = {r, g, b, static_cast<uint8_t>(c.paletteInUse)};
    }
  }
  c.written[0] = c.written[1] = 0;
  return TakeOutputError();
}

uint16_t GPcl5e::SetBrushColor(GColorPaint* paint) {
  ColorState& c = *color_;
  c.brushColorKind = kColorSolid;
  c.brushTile = GPcl5eTileLayers{};
  const GColor* color = paint ? paint->GetColor() : nullptr;
  // Nothing is sent yet: SetPaletteColor converts this copy when something is drawn. Without a
  // colour it falls back on the cached brush.
  c.brushColor.reset(color ? static_cast<GColor*>(color->Clone()) : nullptr);
  c.written[0] = c.written[1] = 0;
  return TakeOutputError();
}

uint16_t GPcl5e::SetPenPattern(GRasterPaint* paint) {
  ColorState& c = *color_;
  c.penColorKind = IsMaskPattern(paint) ? kColorMaskPattern : kColorOpaquePattern;
  const int32_t id = PatternForBitmap(paint);
  // Id 0 means the bitmap could not be made into a pattern; the printer's pen is then left as it
  // was.
  if (id != 0) {
    EnterGL2(0);
    AnchorFillPatterns(true);
    Run("SV22,%fA%A0", {id});
  }
  c.penPatternId = id;
  // Shared with SetBrushPattern, so the later of the two calls wins. A pen pattern set after a
  // tiled brush also makes TileLayerPasses answer 0.
  userPatternId_ = static_cast<int16_t>(id);
  c.written[0] = c.written[1] = 0;
  return TakeOutputError();
}

uint16_t GPcl5e::SetBrushPattern(GRasterPaint* paint) {
  ColorState& c = *color_;
  c.brushColorKind = IsMaskPattern(paint) ? kColorMaskPattern : kColorOpaquePattern;
  c.brushTile = GPcl5eTileLayers{};
  // Assigned only after the new pattern is made: until then the old id counts as in use and is not
  // overwritten.
  userPatternId_ = static_cast<int16_t>(PatternForBitmap(paint));
  // Runs after the assignment, since the split reads userPatternId_ as the tile's parent.
  if (userPatternId_ != 0) SplitBrushTile(paint);
  c.written[0] = c.written[1] = 0;
  return TakeOutputError();
}

// Makes the brush, or the pen for kUsePen, ready for drawing in the current context. Patterns are
// finished here; solid colours go on to WriteSolidColor. Anything other than GL/2 counts as PCL.
void GPcl5e::SetPaletteColor(int32_t colorKind, int32_t use, bool restore) {
  ColorState& c = *color_;
  const int32_t context = GetContext() == kContextGL2 ? kContextGL2 : kContextPCL;
  const uint32_t useBit = use == kUsePen ? 1u : 2u;
  // Forced black beats any pattern, so a patterned brush then prints solid black.
  const bool solid = colorKind == kColorSolid || c.forceBlack;

  if (!solid) {
    if (colorKind == kColorNone) return;
    const GPcl5ePalette::Entry* entry = c.patterns.ForId(userPatternId_);
    if (!entry || entry->kind == GPcl5ePalette::kUnused) return;
    // A pattern downloaded before the page's palettes were chosen names none.
    if (entry->palette >= 1 && entry->palette <= 9) SelectPalette(entry->palette);
    // If a pen was selected since the last pattern, the written bits are dropped and the fill is
    // sent again. A second pattern fill in a row finds 0 here and can stop at the bit test below.
    if (selectedPen_ != 0) {
      c.written[0] = c.written[1] = 0;
      selectedPen_ = 0;
    }
    const int32_t id = userPatternId_;
    if (c.written[context] & useBit) return;
    FillWithPattern(*this, c, context, id, true);
    // Set last, because AnchorFillPatterns may clear the GL/2 bits during the call above.
    c.written[context] |= useBit;
    return;
  }

  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  if (!c.forceBlack) {
    if (c.brushColor) {
      const GRGBColor rgb = c.brushColor->ToRGBColor();
      r = rgb.GetRed();
      g = rgb.GetGreen();
      b = rgb.GetBlue();
    } else {
      r = c.brush.red;
      g = c.brush.green;
      b = c.brush.blue;
    }
  }
  WriteSolidColor(r, g, b, context, use, restore);
}

// In monochrome the colour becomes a shade or a dither pattern. Otherwise it is programmed into
// palette entry use of the wanted palette, unless cache and written bits show it is there. With
// restore, the palette selected before is put back after a write.
void GPcl5e::WriteSolidColor(uint8_t r, uint8_t g, uint8_t b, int32_t context, int32_t use, bool restore) {
  ColorState& c = *color_;
  const uint32_t useBit = use == kUsePen ? 1u : 2u;
  if (colorMode_ == 2) {
    if (c.written[context] & useBit) return;
    const bool black = IsBlack(r, g, b);
    if (black || IsWhite(r, g, b)) {
      if (context == kContextGL2) {
        // Forces the FT out, because the shade that follows is its parameter.
        c.fillType = 0;
        SelectFillType(10);
        Run(",%fA%A0CF2", {black ? 100 : 0});
        c.gl2FillPatternId = 0;
      } else {
        Run(black ? "#1B*v0T" : "#1B*v1T");
        c.pclPatternId = 0;
      }
    } else {
      FillWithPattern(*this, c, context, PatternForColour(r, g, b), false);
    }
    c.written[context] |= useBit;
    return;
  }

  // Colour and grey: the colour goes into a palette entry of the palette
  // wanted for the context.
  const int32_t wanted = context == kContextPCL ? 1 : GL2Palette(c, r, g, b);
  GPcl5eCachedColor& cache = use == kUsePen ? c.pen : c.brush;
  bool mustWrite = false;
  if (cache.palette != wanted) {
    // For a pen the cached colour is sent, not the arguments: SetPenColor has already programmed
    // it, and only the move to another palette makes it necessary to repeat it.
    if (use == kUsePen) {
      r = cache.red;
      g = cache.green;
      b = cache.blue;
      mustWrite = true;
    }
    cache.palette = 0;
    // The switch of palette affects both contexts and both uses, so none of them counts as
    // written.
    c.written[0] = c.written[1] = 0;
  }
  if (colorMode_ == 0) r = g = b = GreyOf(c.gray, r, g, b);
  if (use != kUsePen && (!cache.Matches(r, g, b) || !(c.written[context] & useBit))) {
    mustWrite = true;
  }
  // Read before SelectPalette changes it, so the palette can be restored at the end.
  int32_t remembered = c.paletteInUse;
  // With restore and nothing to write, the caller's palette stays selected and no command is
  // spent.
  if (!restore || mustWrite) SelectPalette(wanted);
  if (context == kContextGL2) {
    SelectFillType(1);
    SelectPen(use);
  }
  // A changed colour goes out only while its bit is clear, so code that changes the pen, the brush
  // or forceBlack must clear the written bits.
  if (!(c.written[context] & useBit)) {
    if (mustWrite) {
      if (context == kContextGL2) {
        Run("PC%fD%A0,%fA%A0,%fB%A0,%fC%A0", {r, g, b, use});
        if (use == kUsePen) WritePenWidthAgain();
      } else {
        Run("#1B*v0T#1B*v%fA%A0a%fB%A0b%fC%A0c%fD%A0I#1B*v%fD%A0S", {r, g, b, use});
        c.pclPatternId = 0;
      }
    }
    c.written[context] |= useBit;
  }
  if (mustWrite) {
    cache = {r, g, b, static_cast<uint8_t>(c.paletteInUse)};
    if (restore) SelectPalette(remembered);
  }
}

// --------------------------------------------------------------- patterns

namespace {

// Whether a user pattern id is one the printer state still refers to.
struct PatternInUse {
  const GPcl5e::ColorState& c;
  int32_t current;
  bool operator()(int32_t id) const {
    // Taking an id overwrites its pattern in the printer. An id is therefore kept while the user
    // pattern, the pen, either context's fill or a layer of the brush's tile uses it.
    if (id == current || id == c.penPatternId || id == c.gl2FillPatternId || id == c.pclPatternId) {
      return true;
    }
    for (const GPcl5eTileLayers::Layer& layer : c.brushTile.layers) {
      if (layer.id == id) return true;
    }
    return false;
  }
};

}  // namespace

// Finds or downloads a dither pattern for the colour's grey and returns its id. Greys between the
// same two thresholds give identical dots, so the pattern is recorded with that range. With
// thresholds 0, 64, 128 and 192, grey 100 sets the cells of 128 and 192, and the record serves
// greys 64 to 127.
int32_t GPcl5e::PatternForColour(int32_t red, int32_t green, int32_t blue) {
  ColorState& c = *color_;
  const uint32_t grey = c.gray.Gray(red, green, blue) & 0xFF;
  if (const int32_t found = c.patterns.FindDither(grey)) return found;

  const int32_t id = c.patterns.Take(PatternInUse{c, userPatternId_});
  // Noted before EnterPCL, so the caller's context can be restored.
  const bool inGL2 = GetContext() == kContextGL2;
  EnterPCL(0, false);
  const GDitherMatrix* matrix = GetDitherMatrix();
  const int32_t width = matrix ? matrix->GetWidth() : 0;
  const int32_t height = matrix ? matrix->GetHeight() : 0;
  // The length is worked out in the format: width rounded up to bytes, times height, plus 12
  // header bytes. An 8 by 8 matrix gives 1 * 8 + 12 = 20. The header ends with height, width and
  // the resolution twice, two bytes each.
  Run("#1b*c%fA%A0G#1b*c%fB7+8/iC*12+%A0W#14#00#01#00%fC%I2%fB%I2%fD%I2%fD%I2",
      {id, width, height, DivisorXResolution()});
  uint32_t low = 0;
  uint32_t high = 256;  // no threshold above the grey: 255 belongs too
  std::vector<uint8_t> row(static_cast<size_t>((width + 7) / 8));
  for (int32_t r = 0; r < height; ++r) {
    std::fill(row.begin(), row.end(), uint8_t{0});
    for (int32_t col = 0; col < width; ++col) {
      // Read transposed.
      const uint32_t t = matrix->GetCell(static_cast<uint8_t>(col), static_cast<uint8_t>(r));
      if (t > grey) {
        // The leftmost dot is the highest bit: column 10 is 0x20 in byte 1.
        row[static_cast<size_t>(col / 8)] |= static_cast<uint8_t>(0x80u >> (col % 8));
        if (t < high) high = t;
      } else if (t > low) {
        low = t;
      }
    }
    Write(row.data(), static_cast<int32_t>(row.size()));
  }
  GPcl5ePalette::Entry entry;
  entry.kind = GPcl5ePalette::kDither;
  entry.palette = 2;
  entry.low = static_cast<uint8_t>(low);
  // Sixteen bits, because the open upper end of 256 does not fit in a byte.
  entry.high = static_cast<uint16_t>(high);
  c.patterns.Record(id, entry);
  if (inGL2) EnterGL2(0);
  return id;
}

int32_t GPcl5e::PatternForBitmap(GRasterPaint* paint) {
  ColorState& c = *color_;
  const int32_t id = c.patterns.Take(PatternInUse{c, userPatternId_});
  const bool inGL2 = GetContext() == kContextGL2;
  // Drawing may change the context, so the one noted above is entered again below, whether or not
  // it worked.
  const bool drawn = DrawPatternBitmap(paint, id);
  if (drawn) {
    GPcl5ePalette::Entry entry;
    entry.kind = GPcl5ePalette::kBitmap;
    // SetPaletteColor selects this palette again before it fills with the pattern.
    entry.palette = static_cast<uint8_t>(c.paletteInUse);
    // A fresh number for each download shows later whether an id still holds the same pattern.
    entry.serial = ++c.patternSerial;
    c.patterns.Record(id, entry);
  }
  if (inGL2) {
    EnterGL2(0);
  } else {
    EnterPCL(0, false);
  }
  // Without a pattern nothing may refer to the id.
  return drawn ? id : 0;
}

// ------------------------------------------------------------ tile layers

namespace {

// At most this many colours besides the background: each costs the area
// one more fill.
constexpr size_t kMaxTileLayers = 15;
// A user pattern's bytes (header included) go in one "*c#W".
constexpr uint32_t kMaxPatternBytes = 32767;

}  // namespace

// Replaces a coloured tile by a solid background and one one-bit pattern for each further colour,
// drawn over each other by SelectTileLayer. Each early return leaves brushTile empty, and the
// colour pattern already downloaded is used in a single pass.
void GPcl5e::SplitBrushTile(GRasterPaint* paint) {
  ColorState& c = *color_;
  // A colour pattern prints a dot to 1/300 inch; a tile's dot is a device
  // dot, as in every other language. Hatches and scaled patterns are drawn
  // in 1/150-inch dots, which a colour pattern prints right.
  if (colorMode_ == 2 || c.forceBlack || !paint || paint->IsHatch() || paint->IsMask() || IsPatternScaling()) {
    return;
  }
  const int32_t resolution = DivisorYResolution();
  // At 300 dpi the printer's dot and the device dot agree, so there is nothing to gain. The two
  // resolutions must be equal, as the layers are square.
  if (resolution == 300 || resolution <= 0 || resolution != DivisorXResolution()) return;
  const int32_t parentId = userPatternId_;
  const GPcl5ePalette::Entry* parent = c.patterns.ForId(parentId);
  if (!parent || parent->kind != GPcl5ePalette::kBitmap) return;

  GBitmap bitmap = UnpackedBitmap(paint->GetBitmap());
  if (bitmap.IsNull()) return;
  if (bitmap.GetBitsPerPixel() >= 8) bitmap = bitmap.ReduceColors();
  const uint32_t bits = bitmap.GetBitsPerPixel();
  if ((bits != 1 && bits != 4 && bits != 8) || bitmap.GetPlanes() != 1) return;
  const GRect bounds = bitmap.GetBounds();
  const int32_t side = bounds.Width();
  // The colour pattern squeezes other shapes into a square: those keep it.
  if (side <= 0 || side != bounds.Height()) return;
  const int32_t dots = ScaledPatternDots(1);
  const uint64_t printed = uint64_t(side) * uint64_t(dots);
  const uint64_t rowBytes = (printed + 7) / 8;
  // The bytes must fit one command: 511 dots a side need 64 * 511 + 12 = 32716 and pass, 512 need
  // 32780 and do not. The 64-bit products cannot overflow before the test.
  if (printed > 32767 || rowBytes * printed + 12 > kMaxPatternBytes) return;

  // The colours as the printer would be given them; greys in grey mode.
  uint8_t entries[256 * 3];
  PaletteEntries(bitmap.GetPalette(), static_cast<int32_t>(bits), 1, c.gray, entries);
  const auto shown = [&](uint32_t index) {
    const uint8_t* rgb = entries + 3 * index;
    if (colorMode_ != 0) return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
    // Grey 0x80 becomes 0x808080. In grey mode, different colours with the same grey thus share
    // one layer.
    return uint32_t(GreyOf(c.gray, rgb[0], rgb[1], rgb[2])) * 0x010101u;
  };
  const auto w = static_cast<uint32_t>(side);
  std::vector<uint8_t> packed((w * bits + 7) / 8 + 8);
  std::vector<uint32_t> colourOf(size_t{w} * w);  // index into colours
  std::vector<uint32_t> colours;
  std::vector<uint32_t> counts;
  std::vector<uint32_t> firstIndex;
  for (uint32_t y = 0; y < w; ++y) {
    // Nothing has been sent so far, so giving up here costs no output.
    if (bitmap.GetScanline(packed.data(), 0, w, y, GBitmap::kColorSwapped) == 0) return;
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t index = 0;
      if (bits == 8) {
        index = packed[x];
      } else if (bits == 4) {
        // Even pixels lie in the high half of the byte.
        index = (packed[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
      } else {
        index = (packed[x / 8] >> (7 - x % 8)) & 1;
      }
      const uint32_t colour = shown(index);
      const auto found = std::find(colours.begin(), colours.end(), colour);
      // For a new colour this is the size of the list, which is exactly where push_back puts it.
      const auto slot = static_cast<uint32_t>(found - colours.begin());
      if (found == colours.end()) {
        // Sixteen colours are allowed, a background and fifteen layers; the seventeenth gives up.
        if (colours.size() > kMaxTileLayers) return;
        colours.push_back(colour);
        counts.push_back(0);
        firstIndex.push_back(index);
      }
      ++counts[slot];
      colourOf[size_t{y} * w + x] = slot;
    }
  }
  // White is the background when the tile has it: a layer of white would
  // be transparent.
  const auto white = std::find(colours.begin(), colours.end(), 0xFFFFFFu);
  // Without white the commonest colour is the background, and the first one found wins a tie.
  const auto background = static_cast<uint32_t>(
      white != colours.end() ? white - colours.begin()
                             : std::max_element(counts.begin(), counts.end()) - counts.begin());

  GPcl5eTileLayers tile;
  tile.parentId = parentId;
  tile.serial = ++c.patternSerial;
  // The palette's own colour is kept, not the grey, because WriteSolidColor does the conversion
  // when the layer is drawn.
  std::memcpy(tile.background, entries + 3 * firstIndex[background], 3);
  const bool inGL2 = GetContext() == kContextGL2;
  std::vector<uint8_t> rows(static_cast<size_t>(rowBytes * printed));
  for (uint32_t slot = 0; slot < colours.size(); ++slot) {
    if (slot == background) continue;
    std::fill(rows.begin(), rows.end(), uint8_t{0});
    for (uint64_t dy = 0; dy < printed; ++dy) {
      for (uint64_t dx = 0; dx < printed; ++dx) {
        // Each tile pixel becomes a square of dots by dots: with 2, printed dots 0 and 1 both come
        // from pixel 0.
        if (colourOf[size_t(dy / dots) * w + size_t(dx / dots)] != slot) continue;
        rows[dy * rowBytes + dx / 8] |= static_cast<uint8_t>(0x80u >> (dx % 8));
      }
    }
    // Neither the tile's own pattern nor its other layers may be taken.
    c.brushTile = tile;
    const int32_t id = c.patterns.Take(PatternInUse{c, userPatternId_});
    EnterPCL(0, false);
    Run("#1b*c%fA%A0G#1b*c%fB7+8/iC*12+%A0W#14#00#01#00%fC%I2%fB%I2%fD%I2%fD%I2",
        {id, static_cast<int32_t>(printed), static_cast<int32_t>(printed), resolution});
    Write(rows.data(), static_cast<int32_t>(rows.size()));
    GPcl5ePalette::Entry entry;
    entry.kind = GPcl5ePalette::kTileLayer;
    // All layers share the tile's serial. A pattern put under one of these ids later carries
    // another, which TileLayerPasses notices.
    entry.serial = tile.serial;
    c.patterns.Record(id, entry);
    GPcl5eTileLayers::Layer layer;
    std::memcpy(layer.rgb, entries + 3 * firstIndex[slot], 3);
    layer.id = id;
    tile.layers.push_back(layer);
  }
  // The parent's id was in use throughout, so Take left its record alone. It gets the tile's
  // serial too, to be checked together with the layers.
  GPcl5ePalette::Entry stamped = *parent;
  stamped.serial = tile.serial;
  c.patterns.Record(parentId, stamped);
  c.brushTile = std::move(tile);
  if (inGL2) EnterGL2(0);
}

// Tells how many passes a fill needs: one for the background and one for each layer, so 3 layers
// give 4. 0 means the brush is to be drawn the ordinary way.
int32_t GPcl5e::TileLayerPasses() {
  ColorState& c = *color_;
  const GPcl5eTileLayers& tile = c.brushTile;
  if (tile.parentId == 0 || tile.parentId != userPatternId_ || c.forceBlack ||
      GetBrushColorKind() != kColorOpaquePattern) {
    return 0;
  }
  // Drawn over, not mixed: passes with any other operation would mix
  // each layer with the last.
  if (DeviceSetting(2) && rasterOperation_ != 240) return 0;
  const auto ours = [&](int32_t id) {
    const GPcl5ePalette::Entry* entry = c.patterns.ForId(id);
    return entry && entry->kind != GPcl5ePalette::kUnused && entry->serial == tile.serial;
  };
  if (!ours(tile.parentId)) return 0;
  for (const GPcl5eTileLayers::Layer& layer : tile.layers) {
    if (!ours(layer.id)) return 0;
  }
  return static_cast<int32_t>(tile.layers.size()) + 1;
}

// Pass 0 lays the opaque background and must come first, since it covers everything; passes 1 and
// up draw layer pass - 1 over it. The pass must be below TileLayerPasses(), as at() throws beyond
// the last layer. EndTileLayers follows the final pass.
void GPcl5e::SelectTileLayer(int32_t pass) {
  ColorState& c = *color_;
  const GPcl5eTileLayers& tile = c.brushTile;
  const int32_t context = GetContext() == kContextGL2 ? kContextGL2 : kContextPCL;
  const uint8_t* rgb = pass == 0 ? tile.background : tile.layers.at(static_cast<size_t>(pass - 1)).rgb;
  // Each pass writes its own colour.
  c.written[0] = c.written[1] = 0;
  // Sets the layer's colour. The solid fill it also selects is replaced by the pattern below.
  WriteSolidColor(rgb[0], rgb[1], rgb[2], context, kUseBrush, false);
  if (pass == 0) {
    SetPatternTransparency(0);
    return;
  }
  const int32_t id = tile.layers[static_cast<size_t>(pass - 1)].id;
  // A one-bit pattern prints its set dots in the selected colour.
  FillWithPattern(*this, c, context, id, true);
  // The clear dots of a layer must leave the earlier passes visible.
  SetPatternTransparency(1);
}

void GPcl5e::EndTileLayers() {
  ColorState& c = *color_;
  // The next fill selects the brush again, and finds the printer opaque as
  // an ordinary fill of an opaque pattern leaves it.
  c.written[0] = c.written[1] = 0;
  SetPatternTransparency(0);
}

// ----------------------------------------------------------- transparency

void GPcl5e::SetPatternTransparency(int32_t value) {
  // patternTransparent_ is the value asked for by the raster operation, and the pending bit says
  // that the printer holds the other one. If the bit is set and value differs, the printer already
  // has it and nothing is written. From 0 with no bit, value 1 writes and sets the bit; value 0
  // then writes and clears it. Each context has its own bit.
  const bool inGL2 = GetContext() == kContextGL2;
  uint32_t& pending = inGL2 ? pendingGL2_ : pendingPCL_;
  int32_t write = -1;
  if (pending & kPendPatternTransparency) {
    if (value == patternTransparent_) {
      pending &= ~kPendPatternTransparency;
      write = patternTransparent_;
    }
  } else if (value != patternTransparent_) {
    pending |= kPendPatternTransparency;
    write = value;
  }
  if (write < 0) return;
  if (inGL2) {
    Run(write == 1 ? "TR1" : "TR0");
  } else {
    // PCL counts the other way round from GL/2: 0 is transparent and 1 opaque.
    Run(write == 1 ? "#1B*v0O" : "#1B*v1O");
  }
}

void GPcl5e::SetSourceTransparency(int32_t value) {
  int32_t write = -1;
  // Works like SetPatternTransparency, but only PCL has this setting. The bit is changed after
  // EnterPCL, which therefore still sees the old state.
  bool pending = (pendingPCL_ & kPendSourceTransparency) != 0;
  if (pending && value == sourceTransparent_) {
    pending = false;
    write = sourceTransparent_;
  } else if (!pending && value != sourceTransparent_) {
    pending = true;
    write = value;
  }
  if (write < 0) return;
  EnterPCL(0, false);
  if (pending) {
    pendingPCL_ |= kPendSourceTransparency;
  } else {
    pendingPCL_ &= ~kPendSourceTransparency;
  }
  Run(write == 1 ? "#1B*v0N" : "#1B*v1N");
}

// ------------------------------------------------------- attribute handlers

uint16_t GPcl5e::HandleRasterOperation(GRasterOperation* attribute) {
  if (!attribute) return 0;
  attribute->SetPending(0);
  const int32_t kind = attribute->GetValue();
  if (kind != GRasterOperation::kTernary && kind != GRasterOperation::kMix) return 0;
  const uint16_t code = attribute->GetOperation();
  int32_t rop = code;
  int32_t patternTransparent = patternTransparent_;
  if (kind == GRasterOperation::kMix) {
    // A mix keeps its operation in the low byte, and codes 0xA000 to 0xAFFF make the pattern
    // transparent. 0xA0F0 gives operation 240 and transparency 1.
    rop = code & 0xFF;
    patternTransparent = code > 0x9FFF && code < 0xB000 ? 1 : 0;
  }
  if (sourceTransparent_ != 0) {
    sourceTransparent_ = 0;
    // Toggled, not set: the wanted value flips while the printer's stays, so a match becomes a
    // difference and a difference a match.
    pendingPCL_ ^= kPendSourceTransparency;
  }
  if (patternTransparent != patternTransparent_) {
    patternTransparent_ = patternTransparent;
    pendingPCL_ ^= kPendPatternTransparency;
    pendingGL2_ ^= kPendPatternTransparency;
  }
  if (rop != rasterOperation_) {
    rasterOperation_ = rop;
    if (DeviceSetting(2)) {
      pendingPCL_ |= kPendRasterOperation;
      pendingGL2_ |= kPendRasterOperation;
    } else {
      // Without raster operations a drawing that ignores the pattern can
      // only be black.
      const int32_t forceBlack = ((rop >> 4) & 0xF) == (rop & 0xF) ? 1 : 0;
      if (forceBlack != color_->forceBlack) {
        color_->forceBlack = forceBlack;
        // Colours written before were chosen under the other setting and must be sent again.
        color_->written[0] = color_->written[1] = 0;
      }
    }
  }
  return 0;
}

uint16_t GPcl5e::HandleColorMap(GColorMap* attribute) {
  // Marked as handled only; a colour map sends nothing to the printer.
  if (attribute) attribute->SetPending(0);
  return 0;
}

uint16_t GPcl5e::HandleHalftone(GHalftone* attribute) {
  if (attribute) attribute->SetPending(0);
  return 0;
}
