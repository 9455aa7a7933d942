// Text of the PCL XL back end: how a text run's font reaches the printer
// (a font of its own, or one downloaded in kdload.cpp), the character set
// its codes go in, the font and character attributes written only when they
// change, and the Text operator with the run's spacing. Also the back end's
// answers to the font queries and the binary raster operations.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "config/devfont.h"
#include "config/gstate.h"
#include "config/media.h"
#include "jobstream/bundle.h"
#include "jobstream/font.h"
#include "jobstream/textesc.h"
#include "jobstream/textgfx.h"
#include "jobstream/textstr.h"
#include "jobstream/xform.h"
#include "pcl5/pcl5e.h"
#include "pclxl/kestrel.h"
#include "pclxl/xlenc.h"
#include "rw/kmreal.h"

namespace {

// Comparisons of the text attributes, on the framework's reals.
bool Same(float a, float b) { return RealEqual(RealOf(a), RealOf(b)); }
bool IsZero(float x) { return RealEqual(RealOf(x), RealFromLong(0)); }

// Synthetic bold and italic of a scalable font.
constexpr float kSyntheticBold = 0.015f;
constexpr float kSyntheticShear = 0.31623f;
// SetFont takes no size of 0.
constexpr float kSmallestSize = 0.000001f;
// The font style flag: glyph images scaled by the page scale.
constexpr uint32_t kScaledTextFlag = 0x10000;
// Font support answers.
constexpr uint32_t kSupportBase = 4;
// Added to the base value: a TrueType font answers 4 + 16 = 20, a bitmap font 4 + 28 = 32, and a
// font with both captures 48.
constexpr uint32_t kSupportTrueType = 16;
constexpr uint32_t kSupportBitmap = 28;
// The two device answers replace that sum instead of adding to it.
constexpr uint32_t kSupportDevice = 8;
constexpr uint32_t kSupportDeviceSelected = 72;

const RWCString kNoFont("No Font");

uint32_t DeviceSupport(const GDeviceFontDescription& description) {
  const int32_t method = description.GetSelectionMethod();
  return method >= 4 && method <= 6 ? kSupportDeviceSelected : kSupportDevice;
}

// Longer names are cut at 65535 bytes; a bare cast would turn a length of 65536 into 0.
uint16_t NameLength(const RWCString& name) {
  return static_cast<uint16_t>(name.Length() > 0xFFFF ? 0xFFFF : name.Length());
}

// The bytes still belong to the string, so the pointer is good only while the name lives
// unchanged.
const uint8_t* NameBytes(const RWCString& name) { return reinterpret_cast<const uint8_t*>(name.Data()); }

}  // namespace

// ---------------------------------------------------------------- tables

// The same values as PCL 5's: PCL XL names symbol sets as PCL does.
uint16_t GKestrel::GetSymbolSet(int32_t encoding) { return static_cast<uint16_t>(GPcl5e::SymbolSetFor(encoding)); }

int32_t GKestrel::GetDownloadEncoding(int32_t encoding) { return GPcl5e::DownloadCharacterSet(encoding); }

// The low two bits of the style flags say how the renderer chose the font.
bool GKestrel::ForbidsDeviceFont(const GFont& font) { return (font.GetStyleFlags() & 3u) == 1u; }
// The values 0 and 3 neither ask for a printer font nor forbid one, and FindDeviceFontForText
// still searches for them.
bool GKestrel::ExpectsDeviceFont(const GFont& font) { return (font.GetStyleFlags() & 3u) == 2u; }

uint8_t GKestrel::MapBinaryRop(uint16_t code) {
  static constexpr uint8_t kRops[16] = {204, 1, 2, 3, 84, 221, 86, 87, 168, 169, 170, 171, 252, 253, 252, 51};
  // Codes count from 1, so code 1 takes entry 0 and code 16 takes entry 15. The mask keeps other
  // values inside the table: 0 wraps to entry 15 and 17 to entry 0.
  return kRops[(static_cast<uint32_t>(code) - 1u) & 15u];
}

void GKestrel::GetPageScale(float& x, float& y) {
  x = y = 1.0f;
  GState* bundle = GetState(GGraphicBundle::kKey);
  MPersistentObject* found = bundle ? bundle->FindByClassId(GTransformAttribute::kClassId) : nullptr;
  if (!found || !found->IsKindOf(GTransformAttribute::kClassId)) return;
  const GScalePair scale = static_cast<GTransformAttribute*>(found)->GetScale();
  // A scale of 0 counts as 1, since glyphs scaled by it would vanish.
  x = IsZero(scale.x) ? 1.0f : scale.x;
  y = IsZero(scale.y) ? 1.0f : scale.y;
}

// ---------------------------------------------------------- device fonts

int32_t GKestrel::MatchDeviceFont(const GDeviceFontDescription* description, void* data) {
  // FindIf calls this for the entries of a list and passes the record through untyped, so callers
  // must hand over a FontMetricRecord and nothing else.
  const auto* record = static_cast<const FontMetricRecord*>(data);
  if (!description || !record) return 0;
  if (description->GetWeight() != record->weight || description->GetItalic() != record->italic) return 0;
  if (description->GetCharacterSets()->IndexOf(record->characterSet) < 0) return 0;
  const RWCString& face = *description->GetFaceName();
  if (!(face == record->faceName)) return 0;
  // With face, weight, italic and character set agreed, a scalable font fits at any size. The line
  // below holds a fixed-size font to its exact height and to scales of 1.
  if (description->IsScalable() != 0) return 1;
  return description->GetHeight() == record->height && Same(record->xScale, 1.0f) && Same(record->yScale, 1.0f) ? 1 : 0;
}

const GDeviceFontDescription* GKestrel::SearchDeviceFonts(const FontMetricRecord& record) {
  Word(2) = 1;  // the device-font lists were walked
  const GDeviceFontDescription* found = nullptr;
  const GCountedPtrVector& lists = GetDeviceFontList()->Lists().Children();
  // The loop ends at the first match, so the order of the lists decides when several printer fonts
  // would do.
  for (uint32_t i = 0; i < lists.Count() && !found; ++i) {
    auto* list = dynamic_cast<GDeviceFontList*>(lists.TargetAt(i));
    // Casting const away is harmless here because MatchDeviceFont only reads the record.
    if (list) list->FindIf(&GKestrel::MatchDeviceFont, const_cast<FontMetricRecord*>(&record), &found);
  }
  return found;
}

GKestrelFontStateRef* GKestrel::FindDeviceFontForText(GFont* font) {
  if (!font || !font->GetMetrics() || ForbidsDeviceFont(*font)) return nullptr;
  const GDeviceFontDescription* found = SearchDeviceFonts(*font->GetMetrics());
  if (!found) return nullptr;
  // From here the font is bound to the printer font: the new state gets its kind, name,
  // description and size before the font and the list receive it.
  auto* ref = new GKestrelFontStateRef(this);
  ref->SetKind(GFontDownloadState::kResident);
  ref->SetName(*found->GetSelectionString());
  // The state holds a copy of its own, so it does not depend on the entry in the device font list.
  ref->State()->SetDeviceFont(new GDeviceFontDescription(*found));
  const auto count = static_cast<uint16_t>(font->GetLastChar() - font->GetFirstChar() + 1);
  // The size is counted in units of 1024, one for each 256 codes begun, plus one more for wide
  // ranges. Codes 32 to 255 are 224 codes and give 1 page and no extra; codes 0 to 511 are 512
  // codes and give 2 pages and 1 extra, each on top of the font overhead.
  const uint64_t pages = count > 255 ? ((font->GetLastChar() - font->GetFirstChar()) >> 8) + 1 : 1;
  const uint64_t extra = count > 255 ? 1 : 0;
  ref->AddSize(static_cast<uint32_t>((PrinterMemory().GetFontOverhead() + pages + extra) * 1024));
  delete font->TakeDownloadState();
  font->SetDownloadState(ref);
  // The list gets a separate reference onto the same state, so FindMatch can serve a later font
  // without searching the device fonts again.
  if (FontList()) FontList()->Append(*font->GetMetrics(), *font->GetStyle(), ref->Clone());
  return ref;
}

uint32_t GKestrel::QueryFontSupport(const void* data) {
  const auto* font = static_cast<const GFont*>(data);
  if (!font) return kSupportBase;
  uint32_t value = kSupportBase;
  const int32_t kinds = font->GetFontKind();
  if (kinds & GFont::kCaptureTrueType) value += kSupportTrueType;
  if (kinds & GFont::kCaptureBitmap) {
    value += kSupportBitmap;
    if (font->GetMetrics()) {
      // Printer fonts are looked up only for fonts with a bitmap capture; a TrueType-only font
      // keeps its sum.
      if (const GDeviceFontDescription* found = SearchDeviceFonts(*font->GetMetrics())) {
        value = DeviceSupport(*found);
      }
    }
  }
  return value;
}

uint32_t GKestrel::FindDeviceFont(const void* metrics, int32_t use, int32_t selection, void** name, int32_t,
                                  int32_t, void** description) {
  // Both outputs are set before the first return, so a caller finds an empty name and a null
  // description whenever nothing matches.
  if (name) *name = const_cast<char*>("");
  if (description) *description = nullptr;
  uint32_t value = 0;
  // This is the answer when no printer font is found. A use other than 0, 1 or 2 gets 4 without
  // any search.
  if (use == 0) {
    value = 32;
  } else if (use == 1 || use == 2) {
    value = 48;
  } else {
    return 4;
  }
  const auto* record = static_cast<const FontMetricRecord*>(metrics);
  if (!record) return value;
  Word(2) = 1;
  const GCountedPtrVector& lists = GetDeviceFontList()->Lists().Children();
  // The lists are walked here instead of through SearchDeviceFonts because the name lookups below
  // need the very list that held the match.
  for (uint32_t i = 0; i < lists.Count(); ++i) {
    auto* list = dynamic_cast<GDeviceFontList*>(lists.TargetAt(i));
    const GDeviceFontDescription* found = nullptr;
    if (!list || !list->FindIf(&GKestrel::MatchDeviceFont, const_cast<FontMetricRecord*>(record), &found) ||
        !found) {
      continue;
    }
    const char* named = nullptr;
    // Selection 0 names the font linked to the match, and selection 1 names one by the record's
    // character set. If neither gives a name, the empty one set above stays.
    if (selection == 0 && found->GetLinkedFontId() != 0) {
      named = list->GetNameById(found->GetLinkedFontId());
    } else if (selection == 1) {
      named = list->GetNameByCode(static_cast<uint32_t>(record->characterSet));
    }
    if (name && named) *name = const_cast<char*>(named);
    // The caller receives the list's own entry, not a copy, and must not delete it.
    if (description) *description = const_cast<GDeviceFontDescription*>(found);
    return DeviceSupport(*found);
  }
  return value;
}

// ------------------------------------------------------------ attributes

void GKestrel::SetDeviceFontAttributes(GFont* font, const GDeviceFontDescription& description,
                                       int32_t characterSet, GKestrelTextState& out) {
  // Starting from a fresh state matters: whatever is not set below falls back to its default, and
  // WriteTextAttributes then undoes what the previous font had set.
  out = GKestrelTextState();
  out.name = *description.GetSelectionString();
  out.size = RealOfInteger(font->GetHeight());
  out.symbolSet = GetSymbolSet(characterSet);
  // A fixed-size printer font is used as it stands, with only name, size and symbol set.
  if (description.IsScalable() == 0) return;
  // Bold is imitated only where the printer font is lighter than the style asks: 400 against 700
  // gives 0.015, 700 against 700 gives 0. The slant below follows the same idea for italic.
  out.bold = description.GetWeight() < font->GetStyleWeight() ? kSyntheticBold : 0.0f;
  out.shearX = font->GetStyleItalic() != 0 && description.GetItalic() == 0 ? kSyntheticShear : 0.0f;
  out.scaleX = font->GetXScale();
  out.scaleY = font->GetYScale();
  out.angle = font->GetEscapement().Degrees();
  out.subMode = font->IsVertical() ? 1 : 0;
  out.writingMode = font->IsVertical() ? 1 : 0;
}

void GKestrel::SetTrueTypeFontAttributes(GFont* font, int32_t encoding, GKestrelTextState& out) {
  out = GKestrelTextState();
  GKestrelFontStateRef* state = GKestrelFontStateRef::Of(font);
  // Without a PCL XL state the name keeps its default.
  if (state) out.name = state->GetName();
  out.size = RealOfInteger(font->GetHeight());
  out.symbolSet = GetSymbolSet(encoding);
  out.bold = font->GetWeight() < font->GetStyleWeight() ? kSyntheticBold : 0.0f;
  out.shearX = font->GetStyleItalic() != 0 && font->IsItalic() == 0 ? kSyntheticShear : 0.0f;
  out.scaleX = font->GetXScale();
  out.scaleY = font->GetYScale();
  out.angle = font->GetEscapement().Degrees();
  // The sub mode is left at its default here, whereas a vertical printer font sets it to 1.
  out.writingMode = font->IsVertical() ? 1 : 0;
}

void GKestrel::SetBitmapFontAttributes(GScaledFont& font, int32_t encoding, GKestrelTextState& out) {
  out = GKestrelTextState();
  // Bold, shear, scale and angle stay at their defaults for a bitmap font, which also cancels
  // those of a scalable font used before it.
  if (GFontDownloadStateRef* state = font.GetDownloadState()) out.name = state->GetName();
  out.size = RealOfInteger(font.GetHeight());
  out.symbolSet = GetSymbolSet(encoding);
}

void GKestrel::WriteTextAttributes(const GKestrelTextState& a) {
  // text_ mirrors what the printer was last told. Each field must be updated together with its
  // operator, or later comparisons would skip a needed change or repeat one already made.
  GKestrelTextState& t = text_;
  if (!Same(a.bold, t.bold)) {
    t.bold = a.bold;
    XLSetCharBoldValue(stream_, XLIdentity(a.bold));
  }
  // A difference in any one of the five values rewrites all three operators, in the order shear,
  // scale, angle.
  if (!Same(a.shearX, t.shearX) || !Same(a.shearY, t.shearY) || !Same(a.scaleX, t.scaleX) ||
      !Same(a.scaleY, t.scaleY) || !Same(a.angle, t.angle)) {
    t.shearX = a.shearX;
    t.shearY = a.shearY;
    t.scaleX = a.scaleX;
    t.scaleY = a.scaleY;
    t.angle = a.angle;
    XLSetCharShear(stream_, XLIdentity(a.shearX), XLIdentity(a.shearY));
    XLSetCharScale(stream_, XLIdentity(a.scaleX), XLIdentity(a.scaleY));
    XLSetCharAngle(stream_, XLIdentity(a.angle));
  }
  if (a.subMode != t.subMode) {
    t.subMode = a.subMode;
    XLSetCharSubMode(stream_, &a.subMode, 1);
  }
  if (a.writingMode != t.writingMode) {
    t.writingMode = a.writingMode;
    XLSetCharAttributes(stream_, a.writingMode);
  }
  // Name, size and symbol set travel in one operator, so a change in one sends all three.
  if (!(a.name == t.name) || !Same(a.size, t.size) || a.symbolSet != t.symbolSet) {
    t.name = a.name;
    t.size = a.size;
    t.symbolSet = a.symbolSet;
    // A size of zero or less goes out as the smallest size, while text_ keeps the size asked for.
    // The same request therefore compares equal next time and is not written twice.
    const float size = RealLess(RealFromLong(0), RealOf(a.size)) ? a.size : kSmallestSize;
    XLSetFont(stream_, NameBytes(a.name), NameLength(a.name), XLIdentity(size), a.symbolSet);
  }
}

// This fits only where the printer's own attributes are back at these defaults, because values
// equal to them will not be written afterwards.
void GKestrel::ResetTextState() { text_ = GKestrelTextState(); }

// ------------------------------------------------------------------ text

void GKestrel::WriteText(GShortPoint position, const GTextString& text, const GTextEscapements* escapements) {
  int32_t x = position.x;
  if (IsPrintableOrigin() && medium_) x += medium_->GetPrintableOrigin()->x;
  // The cursor is set before the checks below, so it moves even when the text is empty or in a
  // storage form that writes no codes.
  XLSetCursorS16(stream_, static_cast<int16_t>(x), position.y);
  const uint16_t n = text.GetLength();
  const int32_t form = text.GetStorageForm();
  if (n == 0 || (form != GTextString::kBytes && form != GTextString::kUnits16)) return;
  // One spacing value a code, whatever the count of steps the run kept.
  std::vector<int16_t> xs;
  std::vector<int16_t> ys;
  if (escapements && escapements->HasXAdvances()) {
    xs.resize(n);
    for (uint32_t i = 0; i < n; ++i) xs[i] = escapements->GetXAdvance(i);
  }
  if (escapements && escapements->HasYAdvances()) {
    ys.resize(n);
    for (uint32_t i = 0; i < n; ++i) ys[i] = escapements->GetYAdvance(i);
  }
  // A null pointer stands for no spacing along that axis. The vectors are filled only when n is
  // above 0, so an empty one means that the run had no advances.
  const int16_t* xp = xs.empty() ? nullptr : xs.data();
  const int16_t* yp = ys.empty() ? nullptr : ys.data();
  if (form == GTextString::kBytes) {
    // In both branches n counts codes, not bytes, and so matches the number of spacing values.
    XLText(stream_, static_cast<const uint8_t*>(text.GetUnits()), n, xp, yp);
  } else {
    XLText16(stream_, static_cast<const uint16_t*>(text.GetUnits()), n, xp, yp);
  }
}

uint16_t GKestrel::RemoveFont(GFontDownloadState* state) {
  if (!state) return TakePendingCode();
  const RWCString& name = state->GetName();
  XLRemoveFont(stream_, NameBytes(name), NameLength(name));
  // If the removed font was the selected one, its name must be forgotten. Otherwise a font sent
  // later under the same name, size and symbol set would compare equal and SetFont would be left
  // out.
  if (name == text_.name) text_.name = kNoFont;
  return 0;
}

uint16_t GKestrel::HandleTextString(GTextStringGraphic* graphic) {
  GFont* font = graphic ? graphic->GetFont() : nullptr;
  GTextString* text = graphic ? graphic->GetText() : nullptr;
  if (!font || !font->GetMetrics() || !text || text->GetLength() == 0 || !stream_) return TakePendingCode();
  if (!InCompound()) XLNewPath(stream_);
  const bool opaque = (brushKind_ == 0 || brushKind_ == 2) && transparency_ != 0;
  // Paint and source become opaque for this text alone, and the matching block at the end makes
  // them transparent again. An early return added between the two would leave the page opaque.
  if (opaque) {
    XLSetPaintTxMode(stream_, 0);
    XLSetSourceTxMode(stream_, 0);
  }
  const int32_t encoding = text->GetEncoding();
  GKestrelFontStateRef* state = GKestrelFontStateRef::Of(font);
  if (!state && font->GetDownloadState()) {
    // Another back end's state means nothing here.
    delete font->TakeDownloadState();
  }
  if (state && state->IsAttached() == 0) {
    // Dropping the reference and clearing the pointer lets the searches below find the font a new
    // state.
    delete font->TakeDownloadState();
    state = nullptr;
  }
  // The sources are tried in order of cost to the stream: a font already listed, then a printer
  // font, and last a new download. Each is asked only while there is still no state.
  if (!state && FontList()) state = dynamic_cast<GKestrelFontStateRef*>(FontList()->FindMatch(font));
  // Glyph indices count the glyphs of one particular font, so they would mean nothing to a printer
  // font.
  if (!state && encoding != GTextString::kGlyphIndices) state = FindDeviceFontForText(font);
  if (!state) state = CreateDownloadFont(font, GetDownloadEncoding(encoding), encoding);

  GKestrelTextState attributes;
  std::unique_ptr<GTextString> converted;
  const GTextString* codes = text;
  // codes points either at the original text or at the converted one. The converted text is owned
  // outside the lambda so that it lives until the last WriteText.
  const auto convert = [&](int32_t to) {
    if (to == encoding) return;
    converted = std::make_unique<GTextString>(*text, to, CodeMap());
    codes = converted.get();
  };
  // If no state could be had, nothing is written, but the function still runs on to restore the
  // transparency modes.
  bool write = state != nullptr;
  const int32_t kind = state ? state->GetKind() : 0;
  if (kind == GFontDownloadState::kResident) {
    const GDeviceFontDescription* description = state->State()->GetDeviceFont();
    const int32_t own = description ? description->GetCharacterSet() : 0;
    // asked is the set the text's codes count as, and set is the one the font will be selected in;
    // conversion happens only when they differ. For a text in set 3 and a printer font whose own
    // set is 54, both become 54, so that symbol set is selected and the codes go out unchanged.
    int32_t asked = encoding;
    int32_t set = font->GetCharacterSet();
    if (description && (description->GetCharacterSets()->IndexOf(encoding) >= 0 || (encoding == 16 && own == 16))) {
      set = encoding;
      // A text in set 3 counts as being in the printer's own variant of it.
      if (encoding == 3 && (own == 53 || own == 54 || own == 55)) set = asked = own;
    }
    if (description) {
      SetDeviceFontAttributes(font, *description, set, attributes);
      if (set != asked) convert(set);
    } else {
      // Without a description there is no selection string to name the font by.
      write = false;
    }
  } else if (kind == GFontDownloadState::kTrueType) {
    const int32_t to = state->State()->GetEncoding();
    convert(to);
    // A font without a header at the printer is never named.
    write = state->State()->GetCapacity() != 0;
    if (write) {
      // The characters must reach the printer before the Text operator uses them, so this comes
      // ahead of all attribute and text output.
      DownloadTrueTypeChars(font, *text, *codes);
      SetTrueTypeFontAttributes(font, to, attributes);
      // The capacity is read again in case the download step has brought it to 0.
      write = state->State()->GetCapacity() != 0;
    }
  } else if (kind == GFontDownloadState::kBitmap) {
    float sx = 1.0f;
    float sy = 1.0f;
    if (font->GetStyleFlags() & kScaledTextFlag) GetPageScale(sx, sy);
    // The same scaled font supplies both the glyph images and the attributes, so the size named in
    // SetFont agrees with the images sent.
    GScaledFont scaled(font, sx, sy);
    const int32_t to = state->State()->GetEncoding();
    convert(to);
    DownloadBitmapChars(scaled, *text, *codes);
    SetBitmapFontAttributes(scaled, to, attributes);
  } else {
    // A font of no kind this back end can send prints nothing.
    write = false;
  }
  if (write && codes->GetLength() > 0) {
    // On a page placed smaller or larger the printer thickens some glyphs
    // more than others: the string goes again over whole device dots.
    uint32_t again = 0;
    if (!IsZero(attributes.bold) && placementScaled_) {
      // The width to cover is the bold fraction of the font height: 0.015 at a height of 100 is
      // 1.5 units, before the placement scale is applied.
      again = WholeDotsWidth(RealExact(attributes.bold) * KMDouble(font->GetHeight()), placedScale_[0],
                             placedScale_[1]);
      // The second printing takes the place of the printer's bold, as both together would thicken
      // the glyphs twice. With a result of 0 the printer's bold stays.
      if (again > 0) attributes.bold = 0.0f;
    }
    // This has to follow the decision above, which may still clear the bold value.
    WriteTextAttributes(attributes);
    const auto show = [&] {
      // The origin is fetched anew on each call, so the shift made for the second string does not
      // build up if the lambda is run for several passes.
      GShortPoint origin = graphic->GetOrigin();
      WriteText(origin, *codes, graphic->GetEscapements());
      if (again == 0) return;
      // The sum is held at 32767, the largest 16-bit coordinate: 32766 moved by 3 stops there
      // instead of wrapping to a negative position.
      origin.x = static_cast<int16_t>(std::min<int32_t>(origin.x + static_cast<int32_t>(again), INT16_MAX));
      WriteText(origin, *codes, graphic->GetEscapements());
    };
    PaintsMaskInPasses(false) ? PaintMaskInPasses(show) : show();
  }
  // Downloaded fonts are stamped even when nothing was written; resident ones get no stamp.
  if (state && kind != GFontDownloadState::kResident) state->SetUseStamp(NextUseStamp());
  if (opaque) {
    XLSetPaintTxMode(stream_, 1);
    XLSetSourceTxMode(stream_, 1);
  }
  return TakePendingCode();
}
