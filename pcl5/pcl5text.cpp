// Text of the PCL 5 colour back end: how a text string's font reaches the
// printer (a TrueType or bitmap soft font), the selection of that font with
// only the commands that change the printer's state, and the characters at
// their positions: whole fixed-pitch strings in one write, others through a
// small buffer, control codes as transparent data, and characters the clip
// cuts as GL/2 labels so that the printer clips them.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/devfont.h"
#include "config/gpoint.h"
#include "config/gstate.h"
#include "config/media.h"
#include "jobstream/bundle.h"
#include "jobstream/clip.h"
#include "jobstream/font.h"
#include "jobstream/textesc.h"
#include "jobstream/textgfx.h"
#include "jobstream/textstr.h"
#include "pcl5/pcl5e.h"
#include "pcl5/pcl5gl2.h"
#include "rw/kmreal.h"

namespace {

// The float comparisons of text placement, on the framework's reals.
bool IsOne(float x) { return RealEqual(RealOf(x), RealOf(1.0f)); }
bool IsZero(float x) { return RealEqual(RealOf(x), RealFromLong(0)); }
bool Same(float a, float b) { return RealEqual(RealOf(a), RealOf(b)); }
// n * x to the nearest integer.
int32_t RoundedProduct(int32_t n, float x) { return static_cast<int32_t>(RealRound(RealMul(RealFromLong(n), RealOf(x)))); }

// A 16-bit value in decimal at to; answers the end. Text writes one a
// character: no loop, no length to find first.
inline uint8_t* PutDecimal(uint8_t* to, int16_t value) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  uint32_t v = static_cast<uint32_t>(value);
  if (value < 0) {
    *to++ = '-';
    v = static_cast<uint32_t>(-int32_t{value});
  }
  const auto pair = [&](uint32_t two) {
    std::memcpy(to, kPairs + 2 * two, 2);
    to += 2;
  };
  if (v < 10) {
    *to++ = static_cast<uint8_t>('0' + v);
  } else if (v < 100) {
    pair(v);
  } else if (v < 1000) {
    const uint32_t high = v / 100;
    *to++ = static_cast<uint8_t>('0' + high);
    pair(v - high * 100);
  } else if (v < 10000) {
    const uint32_t high = v / 100;
    pair(high);
    pair(v - high * 100);
  } else {
    const uint32_t top = v / 10000;
    const uint32_t rest = v - top * 10000;
    const uint32_t high = rest / 100;
    *to++ = static_cast<uint8_t>('0' + top);
    pair(high);
    pair(rest - high * 100);
  }
  return to;
}

// Hundredths of a point of a height in device units at the resolution.
int32_t Hundredths(float height, int32_t resolution, float scale) {
  return static_cast<int32_t>(KMLround(RealExact(height) / KMDouble(resolution) * RealExact(scale) * 7200.0));
}

// Within a billion either way (NaN as the conversion gives it), as
// std::clamp(v, -1e9, 1e9) and a cast give it.
int64_t WithinABillion(KMDouble v) {
  if (v < -1e9) return -1000000000;
  if (1e9 < v) return 1000000000;
  return KMTruncToInt64(v);
}

// The point size in hundredths of a point, the form the templates print
// with two decimals rounded to the nearest quarter point.
constexpr const char* kPointSize = "%f25 2/A+25/i25*100/%F2";

}  // namespace

// -------------------------------------------------------------- tables

int32_t GPcl5e::SymbolSetFor(int32_t characterSet) {
  struct Entry {
    int32_t set;
    int32_t value;
  };
  static constexpr Entry kTable[] = {
      {1, 1},     {2, 2},     {3, 621},   {4, 629},   {5, 293},     {6, 180},     {7, 295},   {8, 296},
      {9, 310},   {12, 620},  {14, 306},  {15, 628},  {16, 590},    {17, 619},    {18, 579},  {19, 643},
      {20, 616},  {21, 616},  {22, 584},  {23, 596},  {53, 18540},  {54, 18604},  {55, 460},
  };
  for (const Entry& e : kTable) {
    if (e.set == characterSet) return e.value;
  }
  return 0;
}

bool GPcl5e::HasEscapements(const int16_t* values, uint32_t count) {
  if (!values) return false;
  return std::any_of(values, values + count, [](int16_t v) { return v != 0; });
}

bool GPcl5e::NeedsTransparentData(const uint16_t* codes, uint32_t count, bool fixedPitch, bool firstInside,
                                  float degrees) {
  if (!IsZero(degrees) || !fixedPitch || !firstInside) return false;
  // A two-byte code whose second byte is a control code (ESC among them)
  // needs it as much as a one-byte one.
  return std::any_of(codes, codes + count, [](uint16_t c) { return (c & 0xFF) < 32; });
}

GShortPoint GPcl5e::MapTextPosition(int32_t x, int32_t y, float sx, float sy, int32_t originX, int32_t originY,
                                    int32_t leftOffset) {
  constexpr uint32_t kOne = 0x3F800000;
  // Unscaled: whole numbers need no rounding.
  if (std::bit_cast<uint32_t>(sx) == kOne && std::bit_cast<uint32_t>(sy) == kOne) {
    const int64_t mx = int64_t{x} - leftOffset + originX;
    const int64_t my = int64_t{y} + originY;
#ifdef ZK_KERNEL_MODE
    // The kernel's text point scaling, where its 16-bit values hold every
    // step exactly.
    const auto fits = [](int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
    if (fits(x) && fits(y) && fits(originX) && fits(originY) && fits(leftOffset) && fits(mx) &&
        fits(my)) {
      auto px = static_cast<int16_t>(x);
      auto py = static_cast<int16_t>(y);
      KMScaleTextPoint(px, py, KMTextScale{RealOf(sx), RealOf(sy)},
                       KMTextOffset{static_cast<int16_t>(originX), static_cast<int16_t>(originY)},
                       static_cast<int16_t>(leftOffset));
      return GShortPoint{px, py};
    }
#endif
    return GShortPoint{Clamp16(mx), Clamp16(my)};
  }
  // Scaled points round to the nearest dot, in integer-computed double
  // precision (the kernel's scaling truncates, which would move text by a
  // dot).
  const KMDouble mx = KMFloor(KMDouble(x) * RealExact(sx) + 0.5) - KMDouble(leftOffset) + KMDouble(originX);
  const KMDouble my = KMFloor(KMDouble(y) * RealExact(sy) + 0.5) + KMDouble(originY);
  return GShortPoint{Clamp16(WithinABillion(mx)), Clamp16(WithinABillion(my))};
}

GRect GPcl5e::TextClipRectangle() {
  GRect area(0, 0, INT16_MAX, INT16_MAX);
  if (const GMedia* medium = DrawingMedium()) {
    // The printable area where the PCL cursor reaches it.
    const GShortPoint origin = *medium->GetPrintableOrigin();
    const GShortPoint extent = *medium->GetPrintableExtent();
    const int32_t left = PrintableLeft();
    area = GRect(Clamp16(left), origin.y, Clamp16(int64_t{left} + extent.x), Clamp16(int64_t{origin.y} + extent.y));
  }
  GState* bundle = GetState(GGraphicBundle::kKey);
  const MPersistentObject* found = bundle ? bundle->FindByKey(GGraphicBundle::kClipKey) : nullptr;
  const GClip* clip = found && found->IsKindOf(GClip::kKindId) ? static_cast<const GClip*>(found) : nullptr;
  GRect bounds;
  // A clip that keeps what lies outside its shape bounds nothing.
  if (clip && clip->GetRegion() != GClip::kOutside && clip->GetBounds(bounds)) {
    float sx = 1.0f;
    float sy = 1.0f;
    int32_t tx = 0;
    int32_t ty = 0;
    TextTransform(sx, sy, tx, ty);
    GShortPoint a = MapTextPoint(bounds.left, bounds.top, sx, sy, tx, ty);
    GShortPoint b = MapTextPoint(bounds.right, bounds.bottom, sx, sy, tx, ty);
    // A mirroring transform turns the corners round.
    if (a.x > b.x) std::swap(a.x, b.x);
    if (a.y > b.y) std::swap(a.y, b.y);
    area = IntersectRect(area, GRect(a.x, a.y, b.x, b.y));
  }
  return GRect(std::max<int16_t>(area.left, 0), std::max<int16_t>(area.top, 0), std::max<int16_t>(area.right, 0),
               std::max<int16_t>(area.bottom, 0));
}

int32_t GPcl5e::CharacterVisibility(const GRect& box, GShortPoint reference, const GRect& clip) {
  if (box.left >= clip.left && box.right <= clip.right && box.top >= clip.top && box.bottom <= clip.bottom) {
    return 0;
  }
  const bool overlaps =
      box.left < clip.right && box.right > clip.left && box.top < clip.bottom && box.bottom > clip.top;
  if (overlaps) return 1;
  const bool referenceInside = reference.x >= clip.left && reference.x < clip.right && reference.y >= clip.top &&
                               reference.y < clip.bottom;
  return referenceInside ? 1 : 2;
}

// ----------------------------------------------------------- selection

void GPcl5e::TextTransform(float& sx, float& sy, int32_t& tx, int32_t& ty) {
  GetTransform(sx, sy, tx, ty);
  sx = GScaledFont::UsableScale(sx);
  sy = GScaledFont::UsableScale(sy);
  // Text stands in the frame of the drawings and images: the picture frame
  // starts at the printable area's top left, so a point of the sheet goes
  // to x * sx + tx - left, y * sy + ty, left being where the cursor's x 0
  // lies on the sheet.
  int32_t left = 0;
  if (const GMedia* medium = DrawingMedium()) left = medium->GetPrintableOrigin()->x - PrintableLeft();
  tx = left - tx;
  ty = -ty;
}

GShortPoint GPcl5e::LabelPosition(GShortPoint cursor) {
  // GL/2 user units are the drawings' own coordinates (the scaling set on
  // entering GL/2, or the transform's): the cursor position taken back.
  float sx = 1.0f;
  float sy = 1.0f;
  int32_t tx = 0;
  int32_t ty = 0;
  TextTransform(sx, sy, tx, ty);
  if (IsOne(sx) && IsOne(sy)) return GShortPoint{Clamp16(int64_t{cursor.x} + tx), Clamp16(int64_t{cursor.y} + ty)};
  const KMDouble x = KMFloor((KMDouble(cursor.x) + KMDouble(tx)) / RealExact(sx) + 0.5);
  const KMDouble y = KMFloor((KMDouble(cursor.y) + KMDouble(ty)) / RealExact(sy) + 0.5);
  return GShortPoint{Clamp16(WithinABillion(x)), Clamp16(WithinABillion(y))};
}

bool GPcl5e::ChangeSelection(const RWCString& selection, int32_t fontId, float height, int32_t symbolSet,
                             int32_t textPath) {
  if (selection == selection_ && fontId == selectedFontId_ && Same(height, lastHeight_) &&
      symbolSet == lastSymbolSet_ && textPath == lastTextPath_) {
    return false;
  }
  selection_ = selection;
  selectedFontId_ = fontId;
  lastHeight_ = height;
  lastSymbolSet_ = symbolSet;
  lastTextPath_ = textPath;
  return true;
}

void GPcl5e::SetTextPath(int32_t value) {
  if (value == printerTextPath_) return;
  EnterPCL(0, false);
  Run("#1B&c%fA%A0T", {value});
  printerTextPath_ = value;
}

void GPcl5e::SelectFontId(int32_t id) {
  if (id == primaryFontId_ && primaryFontId_ >= 0) return;
  EnterPCL(0, false);
  Run("#1B(%fA%A0X", {id});
  primaryFontId_ = id;
}

void GPcl5e::SetLabelDirection(float degrees) {
  if (Same(degrees, labelAngle_)) return;
  EnterGL2(0);
  if (!IsZero(degrees)) {
    const auto tenths = static_cast<int32_t>(RealRound(RealMul(RealOf(degrees), RealOf(10.0f))) % 3600);
    Run("SB0");
    Run("DI%fA%A0,%fB%A0", {pcl5gl2::Cosine(tenths) / 4, pcl5gl2::Sine(tenths) / 4});
  } else {
    Run("DI");
    EnterPCL(0, false);
  }
  labelAngle_ = degrees;
}

void GPcl5e::SelectTrueTypeFont(GFont* font, int32_t characterSet) {
  GPcl5eFontStateRef* state = GPcl5eFontStateRef::Of(font);
  if (!font || !state) return;
  float sx = 1.0f;
  float sy = 1.0f;
  int32_t tx = 0;
  int32_t ty = 0;
  TextTransform(sx, sy, tx, ty);
  const float degrees = font->GetOrientation().Degrees();
  const int32_t textPath = font->IsVertical() ? -1 : 0;
  const int32_t id = state->GetFontId();
  const float height = RealOfInteger(font->GetHeight());
  const int32_t italic = font->GetStyleItalic() != 0 && font->IsItalic() == 0 ? 1 : 0;
  const int32_t bold = font->GetStyleWeight() > font->GetWeight() ? 1 : 0;
  const bool changed = ChangeSelection(kNoFont, id, height, SymbolSetFor(characterSet), textPath);
  // The same font at the same angle is still selected.
  if (!changed && Same(degrees, lastAngle_) && (!IsZero(degrees) || (italic == italicOn_ && bold == boldOn_))) {
    SetLabelDirection(degrees);
    return;
  }
  lastAngle_ = degrees;
  const int32_t points = Hundredths(height, DivisorYResolution(), sy);
  if (!IsZero(degrees)) {
    EnterGL2(0);
    Run((RWCString("SD4,") + kPointSize).Data(), {points});
    Run("FI%fA%A0", {id});
  } else {
    EnterPCL(0, false);
    Run("#1B(16A");
    if (font->IsFixedPitch() == 1) {
      Run((RWCString("#1B(s0p%fAB/%F2h") + "%f25 2/C+25/i25*100/%F2V").Data(),
          {RoundedProduct(DivisorXResolution(), sx), std::max<int32_t>(font->GetAverageWidth(), 1),
           points});
    } else {
      Run((RWCString("#1B(s1p") + kPointSize + "V").Data(), {points});
    }
    SetTextPath(textPath);
    // The font's own ID comes after the selection by properties: it is the
    // printer's choice of the soft font itself.
    primaryFontId_ = -1;
    SelectFontId(id);
    if (italic != 0) {
      Run("#1B(s1S");
      italicOn_ = 1;
    } else if (italicOn_ != 0) {
      Run("#1B(s0S");
      italicOn_ = 0;
    }
    if (bold != 0) {
      Run(font->GetStyleWeight() <= 700 ? "#1B(s3B" : "#1B(s4B");
      boldOn_ = 1;
    } else if (boldOn_ != 0) {
      Run("#1B(s0B");
      boldOn_ = 0;
    }
  }
  SetLabelDirection(degrees);
}

void GPcl5e::RunDeviceSelection(const GDeviceFontDescription& description,
                                std::initializer_list<int32_t> registers) {
  const RWCString& selection = *description.GetSelectionString();
  const std::string text(selection.Data(), selection.Length());
  if (description.GetSelectionMethod() == 2) {
    // By name: the name goes as data, each command counting its bytes.
    Run((RWCString("#1B(s%f12000 25 2/A+25/i25*/%F2h") + kPointSize + "V").Data(), registers);
    for (const uint8_t operation : {0, 1, 2}) {
      Run("#1B&n%fA%A0W", {static_cast<int32_t>(text.size()) + 1});
      Write(&operation, 1);
      if (!text.empty()) Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
    }
    return;
  }
  // The first "#HEIGHT", "#WIDTH" and "#PITCH" take the size; every other
  // byte is the description's own.
  struct Slot {
    size_t at;
    size_t length;
    const char* templ;
  };
  static const std::string kPitch = std::string("%f12000 25 2/A+25/i25*/%F2");
  std::vector<Slot> slots;
  for (const auto& [name, templ] : {std::pair<const char*, const char*>{"#HEIGHT", kPointSize},
                                    {"#WIDTH", kPitch.c_str()},
                                    {"#PITCH", kPitch.c_str()}}) {
    const size_t at = text.find(name);
    if (at != std::string::npos) slots.push_back({at, std::char_traits<char>::length(name), templ});
  }
  std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.at < b.at; });
  size_t from = 0;
  for (const Slot& slot : slots) {
    if (slot.at < from) continue;  // overlapping names: the earlier wins
    if (slot.at > from) Write(reinterpret_cast<const uint8_t*>(text.data() + from), static_cast<int32_t>(slot.at - from));
    Run(slot.templ, registers);
    from = slot.at + slot.length;
  }
  if (from < text.size()) Write(reinterpret_cast<const uint8_t*>(text.data() + from), static_cast<int32_t>(text.size() - from));
}

GPcl5e::DeviceSelection GPcl5e::DeviceSelectionOf(GFont* font, const GDeviceFontDescription& description,
                                                  int32_t characterSet) {
  DeviceSelection s;
  s.symbolSet = SymbolSetFor(characterSet == 16 ? 4 : characterSet);
  const bool scalable = description.IsScalable() != 0;
  s.degrees = scalable ? font->GetOrientation().Degrees() : 0.0f;
  s.textPath = scalable && font->IsVertical() ? -1 : 0;
  s.byName = description.GetSelectionMethod() == 2;
  s.height = RealOfInteger(font->GetHeight());
  const RWCString& selection = *description.GetSelectionString();
  // The template a method-2 font runs differs from its name: remember both.
  s.remembered = s.byName ? RWCString("#2:") + selection : selection;
  return s;
}

void GPcl5e::RunDeviceTemplate(GFont* font, const GDeviceFontDescription& description, const DeviceSelection& s) {
  float sx = 1.0f;
  float sy = 1.0f;
  int32_t tx = 0;
  int32_t ty = 0;
  TextTransform(sx, sy, tx, ty);
  const int32_t average = font->GetAverageWidth() != 0 ? font->GetAverageWidth() : 50;
  RunDeviceSelection(description, {Hundredths(s.height, DivisorYResolution(), sy),
                                   RoundedProduct(DivisorXResolution(), sx),
                                   !IsZero(s.degrees) ? 1 : 0,
                                   static_cast<int32_t>(description.GetSelectionString()->Length()), average});
  if (!IsZero(s.degrees) && s.byName) {
    EnterPCL(0, false);
    Run("#1B*c6F");
    EnterGL2(0);
    Run("FI999;");
  }
  SetLabelDirection(s.degrees);
}

void GPcl5e::SelectDeviceFont(GFont* font, const GDeviceFontDescription& description, int32_t characterSet) {
  if (!font) return;
  primaryFontId_ = -1;
  const DeviceSelection s = DeviceSelectionOf(font, description, characterSet);
  const bool sameAngle = RealEqual(RealTruncate(RealOf(s.degrees)), RealTruncate(RealOf(lastAngle_)));
  if (!ChangeSelection(s.remembered, 0, s.height, s.symbolSet, s.textPath) && sameAngle) {
    SetLabelDirection(s.degrees);
    return;
  }
  lastAngle_ = s.degrees;
  if (IsZero(s.degrees)) {
    EnterPCL(0, false);
    const std::string command =
        std::string("\x1b(") + std::to_string(s.symbolSet / 32) + static_cast<char>(s.symbolSet % 32 + 64);
    Write(reinterpret_cast<const uint8_t*>(command.data()), static_cast<int32_t>(command.size()));
  } else if (s.byName) {
    EnterPCL(0, false);
    Run("#1B*c999D");
  } else {
    EnterGL2(0);
    Run("SD1,%fA%A0", {s.symbolSet});
  }
  if (!IsZero(s.degrees)) {
    EnterGL2(0);
  } else {
    EnterPCL(0, false);
  }
  RunDeviceTemplate(font, description, s);
}

void GPcl5e::DefineLabelDeviceFont(GFont* font, const GDeviceFontDescription& description, int32_t characterSet) {
  if (!font) return;
  const DeviceSelection s = DeviceSelectionOf(font, description, characterSet);
  ChangeSelection(s.remembered, 0, s.height, s.symbolSet, s.textPath);
  lastAngle_ = s.degrees;
  if (s.byName) {
    EnterPCL(0, false);
    Run("#1B*c999D");
  } else {
    EnterGL2(0);
    Run("SD1,%fA%A0", {s.symbolSet});
  }
  EnterGL2(0);
  RunDeviceTemplate(font, description, s);
}

void GPcl5e::SelectBitmapSoftFont(GScaledFont& font, int32_t characterSet) {
  auto* state = dynamic_cast<GPcl5eFontStateRef*>(font.GetDownloadState());
  if (!state) return;
  ChangeSelection(kNoFont, state->GetFontId(), RealOfInteger(font.GetHeight()), SymbolSetFor(characterSet), 0);
  EnterPCL(0, false);
  SelectFontId(state->GetFontId());
}

// ---------------------------------------------------------- characters

void GPcl5e::FlushText(uint8_t* buffer, int32_t& held) {
  if (held > 0) Write(buffer, held);
  held = 0;
}

void GPcl5e::WriteTextCodes(const uint16_t* codes, uint32_t count, bool transparent, uint8_t* buffer, int32_t held,
                            int32_t chunk) {
  FlushText(buffer, held);
  // A chunk ends once it holds the limit or more: a two-byte code stays
  // whole within its chunk, which may pass the limit by one byte.
  const uint32_t limit = static_cast<uint32_t>(std::clamp(chunk, 2, kTextChunk));
  uint8_t bytes[kTextChunk + 2];
  uint32_t n = 0;
  const auto send = [&] {
    if (n == 0) return;
    if (transparent) Run("#1B&p%fA%A0X", {static_cast<int32_t>(n)});
    Write(bytes, static_cast<int32_t>(n));
    n = 0;
  };
  for (uint32_t i = 0; i < count; ++i) {
    if (codes[i] > 0xFF) bytes[n++] = static_cast<uint8_t>(codes[i] >> 8);
    bytes[n++] = static_cast<uint8_t>(codes[i]);
    if (n >= limit) send();
  }
  send();
}

void GPcl5e::WriteCharacterLabel(uint16_t code, GShortPoint at, bool wide, bool rotated, int32_t kind, GFont* font,
                                 int32_t characterSet, int32_t fontId) {
  EnterGL2(kDrawingMask);
  // A label is filled with the text's brush.
  SelectPaint(GetBrushColorKind(), kUseBrush);
  Run("LO21");
  GPcl5eFontStateRef* state = GPcl5eFontStateRef::Of(font);
  const GDeviceFontDescription* description = state ? state->State()->GetDeviceFont() : nullptr;
  if (kind == kResidentFont && description) {
    DefineLabelDeviceFont(font, *description, characterSet);
    // By name the font is ID 999 (rotated) or the primary font; otherwise
    // the standard font that "SD" defined.
    EnterGL2(kDrawingMask);
    if (description->GetSelectionMethod() != 2) Run("SS");
  } else if (kind != kResidentFont) {
    // The soft font by its own ID: a rotated string never made it the PCL
    // primary font.
    Run("FI%fA%A0", {fontId});
    if (kind == kTrueTypeFont) {
      float sx = 1.0f;
      float sy = 1.0f;
      TextScale(sx, sy);
      Run((RWCString("SD4,") + kPointSize).Data(), {Hundredths(RealOfInteger(font->GetHeight()), DivisorYResolution(), sy)});
    }
    Run("SS");
  }
  const GShortPoint pen = LabelPosition(at);
  Run("PU%fA%A0,%fB%A0", {pen.x, pen.y});
  if (wide && code > 0xFF) {
    Run("LM1");
    const uint8_t bytes[] = {'L', 'B', static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 0, 3};
    Write(bytes, sizeof bytes);
    Run(rotated ? "LM" : "LM0");
    return;
  }
  if (wide && !rotated) Run("LM0");
  if (code == 3) {
    // A label ends at its first byte 3, the code a soft font may well
    // give a glyph: that one goes in a label ended by byte 4.
    const uint8_t bytes[] = {'D', 'T', 4, ',', '1', ';', 'L', 'B', 3, 4, 'D', 'T', 3, ',', '1', ';'};
    Write(bytes, sizeof bytes);
    return;
  }
  const uint8_t bytes[] = {'L', 'B', static_cast<uint8_t>(code), 3};
  Write(bytes, sizeof bytes);
}

GShortPoint GPcl5e::MapTextPoint(int64_t x, int64_t y, float sx, float sy, int32_t tx, int32_t ty) {
  // Drawings are placed relative to the printable origin.
  if (IsOne(sx) && IsOne(sy)) return GShortPoint{Clamp16(x - tx), Clamp16(y - ty)};
  return MapTextPosition(static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN / 2, INT32_MAX / 2)),
                         static_cast<int32_t>(std::clamp<int64_t>(y, INT32_MIN / 2, INT32_MAX / 2)), sx, sy, 0, -ty,
                         tx);
}

void GPcl5e::TextPositions(GShortPoint start, const GTextEscapements* escapements, uint32_t count, float sx,
                           float sy, int32_t tx, int32_t ty, std::vector<GShortPoint>& at) {
  at.resize(count + 1);
  TextPositions(start, escapements, count, sx, sy, tx, ty, at.data(), nullptr);
}

void GPcl5e::TextPositions(GShortPoint start, const GTextEscapements* escapements, uint32_t count, float sx,
                           float sy, int32_t tx, int32_t ty, GShortPoint* out, GRect* bounds) {
  const int16_t* xs = escapements ? escapements->GetXAdvances() : nullptr;
  const int16_t* ys = escapements ? escapements->GetYAdvances() : nullptr;
  const uint32_t steps = escapements ? std::min<uint32_t>(escapements->GetCount(), count) : 0;
  // One more: where the string ends. The running sums of 16-bit steps
  // stay far inside 64 bits.
  int64_t x = start.x;
  int64_t y = start.y;
  if (IsOne(sx) && IsOne(sy)) {
    // Unscaled: the shift alone, without a call.
    for (uint32_t i = 0; i < steps; ++i) {
      out[i] = GShortPoint{Clamp16(x - tx), Clamp16(y - ty)};
      if (xs) x += xs[i];
      if (ys) y += ys[i];
    }
    for (uint32_t i = steps; i <= count; ++i) out[i] = GShortPoint{Clamp16(x - tx), Clamp16(y - ty)};
  } else {
    for (uint32_t i = 0; i <= count; ++i) {
      out[i] = MapTextPoint(x, y, sx, sy, tx, ty);
      if (i < steps) {
        if (xs) x += xs[i];
        if (ys) y += ys[i];
      }
    }
  }
  if (!bounds) return;
  int32_t left = INT16_MAX;
  int32_t right = INT16_MIN;
  int32_t top = INT16_MAX;
  int32_t bottom = INT16_MIN;
  for (uint32_t i = 0; i < count; ++i) {
    left = std::min<int32_t>(left, out[i].x);
    right = std::max<int32_t>(right, out[i].x);
    top = std::min<int32_t>(top, out[i].y);
    bottom = std::max<int32_t>(bottom, out[i].y);
  }
  *bounds = GRect(static_cast<int16_t>(left), static_cast<int16_t>(top), static_cast<int16_t>(right),
                  static_cast<int16_t>(bottom));
}

void GPcl5e::WriteText(const GTextString& printed, GShortPoint start, const GTextEscapements* escapements,
                       bool sameEncoding, GFont* font, int32_t kind) {
  const uint32_t count = printed.GetLength();
  if (count == 0 || !font) return;
  const bool wide = printed.GetStorageForm() == GTextString::kUnits16;
  // The codes and positions go into scratch kept from string to string.
  if (textCodes_.size() < count) textCodes_.resize(count);
  if (textAt_.size() < count + 1) textAt_.resize(count + 1);
  uint16_t* const codes = textCodes_.data();
  GShortPoint* const at = textAt_.data();
  if (wide) {
    std::copy_n(static_cast<const uint16_t*>(printed.GetUnits()), count, codes);
  } else if (printed.GetStorageForm() == GTextString::kBytes) {
    std::copy_n(static_cast<const uint8_t*>(printed.GetUnits()), count, codes);
  } else {
    std::fill_n(codes, count, uint16_t{0});
  }

  float sx = 1.0f;
  float sy = 1.0f;
  int32_t tx = 0;
  int32_t ty = 0;
  TextTransform(sx, sy, tx, ty);
  const int16_t* xs = escapements ? escapements->GetXAdvances() : nullptr;
  const int16_t* ys = escapements ? escapements->GetYAdvances() : nullptr;
  const uint32_t steps = escapements ? std::min<uint32_t>(escapements->GetCount(), count) : 0;
  const GRect clip = TextClipRectangle();
  const float degrees = font->GetOrientation().Degrees();
  const bool rotated = !IsZero(degrees);
  const bool fixed = font->IsFixedPitch() == 1;
  const int32_t ascent = static_cast<int32_t>(KMLround(KMDouble(font->GetAscent()) * RealExact(sy)));
  const int32_t cell = static_cast<int32_t>(KMLround(KMDouble(font->GetHeight()) * RealExact(sy)));
  const int32_t average = static_cast<int32_t>(KMLround(KMDouble(font->GetAverageWidth()) * RealExact(sx)));

  // A string that may go whole needs only its first position and where it
  // ends. Unscaled, unturned text is placed as it is written, each
  // character tested against the clip as it comes; every other string
  // needs every position first, found in one pass.
  const bool mayGoWhole = !rotated && sameEncoding && fixed && xs && steps == count && font->IsVertical() == 0 &&
                          kind != kBitmapFont;
  const bool unscaled = IsOne(sx) && IsOne(sy);
  GRect reach;
  bool positioned = false;
  at[0] = MapTextPoint(start.x, start.y, sx, sy, tx, ty);
  if (mayGoWhole) {
    int64_t sumX = 0;
    int64_t sumY = 0;
    for (uint32_t i = 0; i < steps; ++i) {
      sumX += xs[i];
      sumY += ys ? ys[i] : 0;
    }
    at[count] = MapTextPoint(start.x + sumX, start.y + sumY, sx, sy, tx, ty);
  } else if (count > 1 && !(unscaled && !rotated)) {
    TextPositions(start, escapements, count, sx, sy, tx, ty, at, &reach);
    positioned = true;
  }
  // A string whose every cell lies inside needs no test a character.
  bool allInside = false;
  // Each character's cell against the clip: 0 inside, 1 cut, 2 outside.
  // Most lie well inside, with no box to build for them.
  const auto advanceOf = [&](int16_t dx) {
    return dx == 0 ? average : IsOne(sx) ? dx : static_cast<int32_t>(KMLround(KMDouble(dx) * RealExact(sx)));
  };
  const auto wellInside = [&](GShortPoint p, int16_t dx) {
    const int32_t left = p.x;
    const int32_t top = p.y - ascent;
    const int32_t right = left + std::max(advanceOf(dx), 0);
    return left >= clip.left && top >= clip.top && right <= clip.right && top + cell <= clip.bottom &&
           right <= INT16_MAX && top + cell <= INT16_MAX && top >= INT16_MIN;
  };
  const auto visibility = [&](uint32_t i) {
    if (i > 0 && allInside) return 0;
    const int16_t dx = i < steps && xs ? xs[i] : 0;
    if (wellInside(at[i], dx)) return 0;
    const int32_t top = at[i].y - ascent;
    const int32_t right = at[i].x + std::max(advanceOf(dx), 0);
    const GRect box(at[i].x, Clamp16(int64_t{top}), Clamp16(int64_t{right}), Clamp16(int64_t{top} + cell));
    return CharacterVisibility(box, at[i], clip);
  };
  const int32_t firstVisibility = visibility(0);

  if (IsUniversalFormat()) {
    EnterPCL(0, false);
    Run(!wide || kind == kResidentFont ? "#1B&t0P" : "#1B&t38P");
  }
  GPcl5eFontStateRef* state = GPcl5eFontStateRef::Of(font);
  const int32_t fontId = state && kind != kResidentFont ? state->GetFontId() : primaryFontId_;
  const bool transparent = NeedsTransparentData(codes, count, fixed, firstVisibility == 0, degrees);
  const bool wholeQualifies = mayGoWhole && at[count].x <= clip.right && !HasEscapements(ys, steps) &&
                              firstVisibility == 0;
  // Every position, for the characters the placing run leaves.
  const auto position = [&] {
    if (!positioned) TextPositions(start, escapements, count, sx, sy, tx, ty, at, &reach);
    positioned = true;
    int32_t widest = std::max<int32_t>(average, 0);
    for (uint32_t i = 0; i < steps && xs; ++i) widest = std::max<int32_t>(widest, xs[i]);
    if (!IsOne(sx)) widest = static_cast<int32_t>(KMLround(KMDouble(widest) * RealExact(sx))) + 1;
    allInside = reach.left >= clip.left && reach.right + widest <= clip.right && reach.top - ascent >= clip.top &&
                reach.bottom - ascent + cell <= clip.bottom;
  };
  const bool placing = !wholeQualifies && count > 1 && unscaled && !rotated;
  if (!wholeQualifies && count > 1 && !placing) position();

  uint8_t buffer[kTextBuffer + 32];
  int32_t held = 0;
  bool labelSent = false;
  bool directionSent = false;
  // Characters print in the text's own brush, not in whatever the last
  // drawing left selected; a label in between may have changed it.
  bool painted = false;
  uint32_t i = 0;
  if (placing) {
    // Unscaled, each character well inside goes as it is placed (clamped
    // to 16 bits, as everywhere); the first that is not ends the run, and
    // the characters from it on take the general road.
    int64_t x = start.x;
    int64_t y = start.y;
    i = WriteTextRun(count, buffer, held, painted, [&](uint32_t n, GShortPoint& p, uint16_t& code) {
      p = GShortPoint{Clamp16(x - tx), Clamp16(y - ty)};
      const int16_t dx = n < steps && xs ? xs[n] : 0;
      if (!wellInside(p, dx)) return false;
      code = codes[n];
      x += dx;
      if (n < steps && ys) y += ys[n];
      return true;
    });
    if (i < count) position();
  }
  for (; i < count; ++i) {
    const int32_t seen = i == 0 ? firstVisibility : visibility(i);
    if (seen == 2) continue;
    const uint16_t code = codes[i];
    if (rotated && kind != kBitmapFont) {
      // Only the terminator stays out of a label: GL/2 runs with
      // transparent data, so other control codes print as characters.
      FlushText(buffer, held);
      WriteCharacterLabel(code, at[i], wide, true, kind, font, printed.GetEncoding(), fontId);
      labelSent = true;
      painted = false;
      continue;
    }
    if (seen == 1 || rotated) {
      FlushText(buffer, held);
      if (!directionSent) {
        // A bitmap glyph stands as it was drawn: its label runs along the
        // page, whatever direction earlier text left in the printer.
        if (rotated) {
          EnterGL2(kDrawingMask);
          Run("DI1,0");
          labelAngle_ = 0.0f;
        } else {
          SetLabelDirection(0.0f);
        }
        directionSent = true;
      }
      WriteCharacterLabel(code, at[i], wide, rotated, kind, font, printed.GetEncoding(), fontId);
      labelSent = true;
      painted = false;
      continue;
    }
    if (wholeQualifies && !labelSent) {
      PaintText(buffer, held, painted);
      FormatCursor(buffer, held, at[i].x, at[i].y, false, false);
      WriteTextCodes(codes + i, count - i, transparent, buffer, held, kTextChunk);
      held = 0;
      cursorXUnknown_ = 1;
      break;
    }
    // The rest lies inside and goes through PCL: a run of its own.
    const bool rest = i > 0 && allInside;
    i += WriteTextRun(rest ? count - i : 1, buffer, held, painted, [&](uint32_t n, GShortPoint& p, uint16_t& c) {
           p = at[i + n];
           c = codes[i + n];
           return true;
         }) - 1;
  }
  FlushText(buffer, held);
}

void GPcl5e::PaintText(uint8_t* buffer, int32_t& held, bool& painted) {
  if (GetContext() == kContextPCL && painted) return;
  FlushText(buffer, held);
  EnterPCL(kPendRasterOperation, false);
  MakeSourceTransparent();
  SelectPaint(GetBrushColorKind(), kUseBrush);
  painted = true;
}

template <class Source>
uint32_t GPcl5e::WriteTextRun(uint32_t count, uint8_t* buffer, int32_t& held, bool& painted, Source&& source) {
  GShortPoint p;
  uint16_t code = 0;
  if (count == 0 || !source(0, p, code)) return 0;
  PaintText(buffer, held, painted);
  FlushText(buffer, held);
  // The cursor cache in locals: the buffer's bytes may alias anything.
  int16_t cursorX = cursorX_;
  int16_t cursorY = cursorY_;
  bool xUnknown = cursorXUnknown_ != 0;
  bool yUnknown = cursorYUnknown_ != 0;
  // The printer moves the cursor along the text path by the character's
  // own width.
  const bool down = printerTextPath_ == -1;
  // A character with its cursor move (17 bytes at most) and transparent
  // prefix (7) takes less than this.
  constexpr int32_t kMostACharacter = 32;
  // Characters go straight into the stream's own buffer while it has room
  // for one more, else into ours, flushed once it holds kTextBuffer bytes
  // (it has room for one character beyond that). The stream hands full
  // buffers on as a copy into it would.
  XLStream* stream = nullptr;
  uint8_t* base = buffer;
  uint8_t* to = buffer;
  uint8_t* limit = buffer;
  const auto open = [&] {
    stream = stream_;
    if (stream && stream->errorCode == 0 && stream->bytesLeft >= kMostACharacter) {
      base = stream->writePointer;
      limit = base + (stream->bytesLeft - kMostACharacter);
    } else {
      stream = nullptr;
      base = buffer;
      limit = buffer + (kTextBuffer - 1);
    }
    to = base;
  };
  const auto close = [&] {
    auto written = static_cast<int32_t>(to - base);
    if (stream) {
      stream->writePointer = to;
      stream->bytesLeft -= written;
      stream->totalWritten += written;
    } else {
      FlushText(buffer, written);
    }
  };
  open();
  uint32_t i = 0;
  do {
    const bool moveX = xUnknown || p.x != cursorX;
    const bool moveY = yUnknown || p.y != cursorY;
    if (moveX || moveY) {
      *to++ = 0x1B;
      *to++ = '*';
      *to++ = 'p';
      if (moveX) {
        to = PutDecimal(to, p.x);
        *to++ = moveY ? 'x' : 'X';
      }
      if (moveY) {
        to = PutDecimal(to, p.y);
        *to++ = 'Y';
      }
    }
    cursorX = p.x;
    cursorY = p.y;
    if ((code & 0xFF) < 32) {
      // Transparent data of the code's bytes: the printer would otherwise
      // take a control code, or an escape, out of it.
      const uint8_t prefix[] = {0x1B, '&', 'p', static_cast<uint8_t>(code > 0xFF ? '2' : '1'), 'X'};
      to = std::copy(std::begin(prefix), std::end(prefix), to);
    }
    if (code > 0xFF) *to++ = static_cast<uint8_t>(code >> 8);
    *to++ = static_cast<uint8_t>(code);
    xUnknown = !down;
    yUnknown = down;
    if (to > limit) {
      close();
      open();
    }
  } while (++i < count && source(i, p, code));
  close();
  held = 0;
  cursorX_ = cursorX;
  cursorY_ = cursorY;
  cursorXUnknown_ = xUnknown ? 1 : 0;
  cursorYUnknown_ = yUnknown ? 1 : 0;
  return i;
}

// --------------------------------------------------------- resident fonts

int32_t GPcl5e::MatchDeviceFont(const GDeviceFontDescription* description, void* data) {
  const auto* record = static_cast<const FontMetricRecord*>(data);
  if (!description || !record || record->characterSet == 16) return 0;
  const RWCString& face = *description->GetFaceName();
  if (description->GetWeight() != record->weight || description->GetItalic() != record->italic) return 0;
  if (face.Length() != record->faceName.Length() ||
      std::memcmp(face.Data(), record->faceName.Data(), face.Length()) != 0) {
    return 0;
  }
  if (description->GetCharacterSets()->IndexOf(record->characterSet) < 0) return 0;
  if (description->IsScalable() != 0) return 1;
  return description->GetHeight() == record->height && IsOne(record->xScale) && IsOne(record->yScale) ? 1 : 0;
}

const GDeviceFontDescription* GPcl5e::FindResident(FontMetricRecord& record) {
  const GDeviceFontDescription* found = nullptr;
  const GCountedPtrVector& lists = GetDeviceFontList()->Lists().Children();
  for (uint32_t i = 0; i < lists.Count() && !found; ++i) {
    auto* list = dynamic_cast<GDeviceFontList*>(lists.TargetAt(i));
    if (list) list->FindIf(&GPcl5e::MatchDeviceFont, &record, &found);
  }
  return found;
}

namespace {

constexpr uint32_t kUnsupported = 128;

// A resident font's support value: 72 for the selection methods 4 to 6.
uint32_t ResidentSupport(const GDeviceFontDescription& description) {
  const int32_t method = description.GetSelectionMethod();
  return method >= 4 && method <= 6 ? 72 : 8;
}

}  // namespace

uint32_t GPcl5e::QueryFontSupport(const void* data) {
  const auto* font = static_cast<const GFont*>(data);
  if (!font || !font->GetMetrics()) return kUnsupported;
  const bool universal = IsUniversalFormat();
  const bool bold = font->GetStyleWeight() > font->GetWeight();
  const bool italic = font->GetStyleItalic() == 1 && font->IsItalic() == 0;
  const int32_t set = font->GetCharacterSet();
  if (!universal && ((set >= 17 && set <= 23) || bold || italic)) return kUnsupported;
  if (!IsZero(font->GetOrientation().Degrees()) && (bold || font->GetStyleItalic() == 1)) return kUnsupported;
  uint32_t value = 4;
  const int32_t kinds = font->GetFontKind();
  if (kinds & 2) value += 16;
  if (kinds & 1) {
    value += 28;
    FontMetricRecord record = *font->GetMetrics();
    if (const GDeviceFontDescription* found = FindResident(record)) value = ResidentSupport(*found);
  }
  if (!universal && font->GetLastChar() > 255 && (value & (8 | 64)) == 0) return kUnsupported;
  return value;
}

uint32_t GPcl5e::FindDeviceFont(const void* metrics, int32_t orientationClass, int32_t nameKind, void** result,
                                int32_t italic, int32_t weight, void** description) {
  if (result) *result = nullptr;
  if (description) *description = nullptr;
  const auto* record = static_cast<const FontMetricRecord*>(metrics);
  if (!record) return kUnsupported;
  const bool universal = IsUniversalFormat();
  if ((!universal && record->characterSet >= 17 && record->characterSet <= 23) || record->weight < weight ||
      (italic != 0 && record->italic == 0)) {
    return kUnsupported;
  }
  uint32_t value = orientationClass == 0 ? 32 : (orientationClass == 1 || orientationClass == 2) ? 48 : 4;
  if (orientationClass >= 0 && orientationClass <= 2) {
    FontMetricRecord wanted = *record;
    wanted.weight = static_cast<uint16_t>(weight);
    wanted.italic = italic;
    if (const GDeviceFontDescription* found = FindResident(wanted)) {
      const char* name = found->GetFaceName()->Data();
      const GCountedPtrVector& lists = GetDeviceFontList()->Lists().Children();
      for (uint32_t i = 0; i < lists.Count(); ++i) {
        auto* list = dynamic_cast<GDeviceFontList*>(lists.TargetAt(i));
        if (!list) continue;
        const char* named = nameKind == 0 ? list->GetNameById(found->GetLinkedFontId())
                                          : list->GetNameByCode(static_cast<uint32_t>(record->characterSet));
        if (named) {
          name = named;
          break;
        }
      }
      if (result) *result = const_cast<char*>(name);
      if (description) *description = const_cast<GDeviceFontDescription*>(found);
      value = ResidentSupport(*found);
    }
  }
  if (!universal && record->lastChar >= 256 && (value & (8 | 64)) == 0) return kUnsupported;
  return value;
}

GPcl5eFontStateRef* GPcl5e::FindDeviceFontState(GFont* font) {
  if (!font || !font->GetMetrics() || (font->GetStyleFlags() & 1) != 0) return nullptr;
  FontMetricRecord record = *font->GetMetrics();
  const GDeviceFontDescription* found = FindResident(record);
  if (!found) return nullptr;
  auto* ref = new GPcl5eFontStateRef(this);
  ref->SetKind(GFontDownloadState::kResident);
  ref->State()->SetDeviceFont(new GDeviceFontDescription(*found));
  const uint32_t range = font->GetLastChar() >= font->GetFirstChar() ? font->GetLastChar() - font->GetFirstChar() + 1u : 1u;
  const uint64_t blocks = range < 256 ? 1 : (font->GetLastChar() - font->GetFirstChar()) / 256 + 1;
  const uint64_t extra = range < 256 ? 0 : 1;
  ref->AddSize(static_cast<uint32_t>((PrinterMemory().GetFontOverhead() + blocks + extra) * 1024));
  delete font->TakeDownloadState();
  font->SetDownloadState(ref);
  fontList_.Append(*font->GetMetrics(), *font->GetStyle(), ref->Clone());
  return ref;
}

// ---------------------------------------------------------------- handler

uint16_t GPcl5e::HandleTextString(GTextStringGraphic* graphic) {
  GFont* font = graphic ? graphic->GetFont() : nullptr;
  GTextString* text = graphic ? graphic->GetText() : nullptr;
  if (!font || !text || text->GetLength() == 0) return TakeOutputError();
  const int32_t encoding = text->GetEncoding();
  // What the printer's fonts cannot draw goes through the label writer:
  // codes past 255 of a font the spooler does not draw, simulated bold or
  // italic.
  // Codes past a byte take two bytes once mapped, which a printer without
  // the universal format reads as two characters: those texts too, unless
  // the printer's own font takes them in its symbol set.
  bool wide = false;
  if (!IsUniversalFormat() && (font->GetStyleFlags() & 2) == 0) {
    // A string of bytes holds none.
    if (text->GetStorageForm() == GTextString::kUnits16) {
      const auto* units = static_cast<const uint16_t*>(text->GetUnits());
      wide = std::any_of(units, units + text->GetLength(), [](uint16_t c) { return c > 0xFF; });
    }
  }
  if (!IsUniversalFormat() &&
      ((font->GetLastChar() > 255 && (font->GetStyleFlags() & 2) == 0) || wide ||
       font->GetStyleWeight() > font->GetWeight() || (font->GetStyleItalic() != 0 && font->IsItalic() == 0))) {
    return WriteLabelText(graphic);
  }
  codeMap_.SetMode(IsUniversalFormat() ? GPcl5eCodeMap::kWideCodes : GPcl5eCodeMap::kByteCodes);

  GPcl5eFontStateRef* state = GPcl5eFontStateRef::Of(font);
  // A state the label writer made addresses its block fonts only, never a
  // font of its own ID: the font goes its own way here (the list keeps the
  // label state).
  if (state && (state->IsAttached() == 0 || state->State()->GetLabelFlag() != 0)) {
    delete font->TakeDownloadState();
    state = nullptr;
  }
  if (!state) state = dynamic_cast<GPcl5eFontStateRef*>(fontList_.FindMatch(font));
  if (!state && encoding != 1) state = FindDeviceFontState(font);
  if (!state) state = DownloadFont(font, DownloadCharacterSet(encoding));
  if (!state) return TakeOutputError();

  const int32_t kind = state->GetKind();
  auto characterSet = static_cast<int32_t>(state->GetExtra());
  const GDeviceFontDescription* description = kind == kResidentFont ? state->State()->GetDeviceFont() : nullptr;
  if (kind == kResidentFont) {
    if (!description) return TakeOutputError();
    const int32_t own = description->GetCharacterSet();
    const bool listed = description->GetCharacterSets()->IndexOf(encoding) >= 0 || (encoding == 16 && own == 16);
    characterSet = listed ? encoding : font->GetCharacterSet();
    if (listed && encoding == 3 && (own == 53 || own == 54 || own == 55)) characterSet = own;
  }
  const bool same = characterSet == encoding;
  std::unique_ptr<GTextString> converted;
  if (!same) converted = std::make_unique<GTextString>(*text, characterSet, &codeMap_);
  const GTextString& codes = same ? *text : *converted;
  if (kind == kResidentFont) {
    SelectDeviceFont(font, *description, characterSet);
  } else if (kind == kTrueTypeFont) {
    DownloadTrueTypeGlyphs(font, *text, codes);
    SelectTrueTypeFont(font, characterSet);
  } else if (kind == kBitmapFont) {
    GScaledFont scaled = PageFont(font);
    DownloadBitmapGlyphs(scaled, *text, codes);
    SelectBitmapSoftFont(scaled, characterSet);
  } else {
    return TakeOutputError();
  }
  WriteText(codes, graphic->GetOrigin(), graphic->GetEscapements(), same, font, kind);
  if (GPcl5eFontStateRef* now = GPcl5eFontStateRef::Of(font); now && kind != kResidentFont) {
    now->SetUseStamp(NextUseStamp());
  }
  return TakeOutputError();
}
