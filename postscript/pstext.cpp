// Text of the PostScript back end: how a text run's font reaches the
// printer (one of its own fonts, re-encoded by a mappings entry, or a
// downloaded Type 3, Type 1 or Type 42 font), the run's codes in the form
// that font takes, the selection with DF and the show with SH, XS, YS or
// XYS; 16-bit text goes in one run per sub-font.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "config/devfont.h"
#include "config/valattr.h"
#include "jobstream/dlface.h"
#include "jobstream/doccmd.h"
#include "jobstream/font.h"
#include "jobstream/textesc.h"
#include "jobstream/textgfx.h"
#include "jobstream/textstr.h"
#include "jobstream/unicode.h"
#include "postscript/psprocs.h"
#include "postscript/pscript.h"
#include "rw/kmreal.h"
#include "postscript/psttdata.h"
#include "services/devmode.h"
#include "services/drvsrvcs.h"

namespace {

// These two are answers of the font queries: kUnsupported refuses a font, and kMatch says that one
// of the printer's own fonts fits it.
constexpr uint32_t kUnsupported = 128;
constexpr uint32_t kMatch = 8;
// Document-state attributes of the font download.
constexpr uint32_t kDownloadChoiceKey = 570;
constexpr uint32_t kDeviceFontFilterKey = 571;
constexpr uint32_t kKeptFontSource = 424;

// Both font queries refuse the character sets in this range before they look at the printer's
// fonts.
bool IsDoubleByte(int32_t set) { return set >= 17 && set <= 23; }

// The symbol set of a text encoding (0 for none).
int32_t SymbolSet(int32_t encoding) {
  struct Entry {
    int32_t encoding;
    int32_t set;
  };
  static constexpr Entry kTable[] = {{1, 1},    {2, 2},    {3, 621},  {4, 629},  {5, 293},  {6, 180},  {7, 295},
                                     {8, 296},  {9, 310},  {12, 620}, {14, 306}, {15, 628}, {16, 590}, {17, 619},
                                     {18, 579}, {19, 643}, {20, 616}, {22, 584}, {23, 596}};
  for (const Entry& e : kTable) {
    if (e.encoding == encoding) return e.set;
  }
  return 0;
}

// The mappings entry (and name suffix) of a mapping character set.
uint32_t MappingEntry(int32_t characterSet) {
  // The result picks the mapping body in WriteEncodingMapping and the name suffix in SelectFont,
  // so both must go through this function to agree. Encoding 5 has symbol set 293 and gives entry
  // 1. Encodings 53 to 55 are not in the table, so their symbol set is 0 and the default branch
  // gives them entry 5; what is left shares entry 0.
  switch (SymbolSet(characterSet)) {
    case 293: return 1;
    case 180: return 2;
    case 620: return 3;
    case 621: return 4;
    default: return characterSet == 53 || characterSet == 54 || characterSet == 55 ? 5 : 0;
  }
}

// The download encoding of a text encoding.
int32_t DownloadEncoding(int32_t encoding) {
  return encoding == 1 || (encoding >= 16 && encoding <= 23) ? GTextString::kDownloadCodes : encoding;
}

struct MatchData {
  const FontMetricRecord* metrics;
};

// The list must end each face with a comma, the last one too. The comma added to the wanted name
// keeps "Sans" from matching "Sans Bold,", and the test of the character before it keeps "Bold"
// from matching there. An empty face matches nothing.
bool FaceListed(const RWCString& list, const RWCString& face) {
  if (face.Length() == 0) return false;
  const std::string text(list.Data(), list.Length());
  const std::string wanted = std::string(face.Data(), face.Length()) + ",";
  const size_t at = text.find(wanted);
  return at != std::string::npos && (at == 0 || text[at - 1] == ',');
}

}  // namespace

// ------------------------------------------------------------ document

void GPostScript::StartFonts(GDocumentStart* command) {
  // All records of what the printer holds are reset before the document's settings are read, so no
  // font, mapping or procedure set sent in an earlier document is taken as present in this one.
  GState* document = GetState(kDocumentStateKey);
  fontList_.Drop();
  subFonts_.Clear();
  faceIndexes_.clear();
  glyphCharacters_.clear();
  namedCodes_.clear();
  type1Written_ = type3Written_ = type42Written_ = 0;
  fontsStarted_ = 0;
  fontCounter_ = 0;
  mappingCharSet_ = 0;
  trueType_.reset();
  trueTypeFont_ = nullptr;
  ClearFontSelection();
  const GValueAttribute* choice = zkdm::ValueAt(document, kDownloadChoiceKey);
  // A missing attribute counts as 0, which leaves the choice to the printer setting: nonzero gives
  // kChooseType1, and zero or no services gives kChooseType42. Of the other values, 2 gives
  // kChooseType1Made and the rest kChooseType1. forcedDownload_ overrides them all.
  const int16_t value = choice ? choice->GetValue() : 0;
  GDriverServices* services = command ? command->GetServices() : nullptr;
  if (forcedDownload_) {
    downloadChoice_ = kChooseType1;
  } else if (value == 0) {
    downloadChoice_ = services && services->GetPrinterSettingValue() != 0 ? kChooseType1 : kChooseType42;
  } else {
    downloadChoice_ = value == 2 ? kChooseType1Made : kChooseType1;
  }
  deviceFontFilter_ = zkdm::ValueOr(document, kDeviceFontFilterKey, 2);
}

void GPostScript::EndFonts(bool abort) {
  // The total has to be read before the list is dropped. On an abort the printer memory is not
  // given back here.
  if (!abort) ReleasePrinterMemory(fontList_.GetTotalSize());
  fontList_.Drop();
  subFonts_.Clear();
  faceIndexes_.clear();
  glyphCharacters_.clear();
  namedCodes_.clear();
  type1Written_ = type3Written_ = type42Written_ = 0;
  fontsStarted_ = 0;
  trueType_.reset();
  trueTypeFont_ = nullptr;
  ClearFontSelection();
}

void GPostScript::ClearFontSelection() {
  // These are the neutral values, with no name, slant or turn and with scales of 1. SelectFont
  // records each selection in the same fields.
  lastFontName_ = RWCString();
  lastFontHeight_ = 0.0f;
  lastSymbolSet_ = 0;
  lastFontMode_ = 0;
  lastSlant_ = 0.0f;
  lastXScale_ = lastYScale_ = 1.0f;
  lastAngle_ = 0.0f;
}

// ------------------------------------------------------------ support

uint32_t GPostScript::QueryFontSupport(const void* data) {
  const auto* font = static_cast<const GFont*>(data);
  if (!font || !font->GetMetrics()) return kUnsupported;
  if (IsDoubleByte(font->GetCharacterSet())) return kUnsupported;
  const int32_t kinds = font->GetFontKind();
  // The answer is a sum of bits when no font of the printer fits: kinds 3 on a font that is not
  // vertical gives 16 + 32 = 48. Only a font with kind bit 1 is looked up among the printer's
  // fonts, and a match replaces the whole sum with kMatch.
  uint32_t value = (kinds & 2) ? (font->IsVertical() == 1 ? kUnsupported : 16u) : 0u;
  value += (kinds & 1) ? 32u : 4u;
  if ((value & 4u) == 0) {
    // The lookup takes a record it may change, so it gets a copy and not the font's own metrics.
    FontMetricRecord record = *font->GetMetrics();
    if (FindDeviceFontFor(record, nullptr)) return kMatch;
  }
  return value;
}

uint32_t GPostScript::FindDeviceFont(const void* metrics, int32_t orientationClass, int32_t nameKind,
                                     void** result, int32_t italic, int32_t weight, void** description) {
  // The outputs are cleared first, so that a caller finds them set only together with kMatch.
  if (result) *result = nullptr;
  if (description) *description = nullptr;
  const auto* record = static_cast<const FontMetricRecord*>(metrics);
  if (!record || IsDoubleByte(record->characterSet)) return kUnsupported;
  const uint32_t value = orientationClass == 0 ? 32 : orientationClass == 1 || orientationClass == 2 ? 48 : 4;
  if (value == 4) return value;
  FontMetricRecord wanted = *record;
  // Weight and italic come from the arguments and replace those in the record; the other fields
  // are matched as the record has them.
  wanted.weight = static_cast<uint16_t>(weight);
  wanted.italic = italic;
  const GDeviceFontList* list = nullptr;
  if (const GDeviceFontDescription* found = FindDeviceFontFor(wanted, &list)) {
    // The name is looked up by the linked font id or by the character set, and falls back to the
    // selection string when the list has none.
    const char* name = nameKind == 0 ? list->GetNameById(found->GetLinkedFontId())
                                     : list->GetNameByCode(static_cast<uint32_t>(record->characterSet));
    if (!name) name = found->GetSelectionString()->Data();
    if (result) *result = const_cast<char*>(name);
    // This is the description in the device font list itself, not a copy, so the caller must not
    // delete it.
    if (description) *description = const_cast<GDeviceFontDescription*>(found);
    return kMatch;
  }
  return value;
}

// The first list with a match wins, so the order of the lists decides between fonts that fit
// equally well. The list is handed back through the second argument only on a match.
const GDeviceFontDescription* GPostScript::FindDeviceFontFor(FontMetricRecord& record, const GDeviceFontList** in) {
  const GCountedPtrVector& lists = GetDeviceFontList()->Lists().Children();
  for (uint32_t i = 0; i < lists.Count(); ++i) {
    auto* list = dynamic_cast<GDeviceFontList*>(lists.TargetAt(i));
    // While the filter is 2, only the fonts of the kept source count.
    if (!list || (deviceFontFilter_ == 2 && list->GetKey() != kKeptFontSource)) continue;
    const GDeviceFontDescription* found = nullptr;
    if (!list->FindIf(&GPostScript::MatchDeviceFont, &record, &found) || !found) continue;
    if (in) *in = list;
    return found;
  }
  return nullptr;
}

// FindIf calls this for the descriptions of a list, with the wanted metrics as data. Weight,
// italic, character set and face must all fit. A font that cannot scale must also have the exact
// height and x and y scales of 1.
int32_t GPostScript::MatchDeviceFont(const GDeviceFontDescription* description, void* data) {
  const auto* m = static_cast<const FontMetricRecord*>(data);
  if (!description || !m) return 0;
  if (description->GetWeight() != m->weight || description->GetItalic() != m->italic) return 0;
  if (description->GetCharacterSets()->IndexOf(m->characterSet) < 0) return 0;
  if (description->IsScalable() == 0 &&
      (description->GetHeight() != m->height || !RealIsOne(m->xScale) || !RealIsOne(m->yScale))) {
    return 0;
  }
  return FaceListed(*description->GetFaceName(), m->faceName) ? 1 : 0;
}

GPostScriptFontStateRef* GPostScript::FindDeviceFontState(GFont* font) {
  // A style with flag bit 1 set does not use a printer font, and HandleTextString then goes on to
  // a download.
  if (!font || !font->GetMetrics() || (font->GetStyleFlags() & 1) != 0) return nullptr;
  FontMetricRecord record = *font->GetMetrics();
  const GDeviceFontDescription* found = FindDeviceFontFor(record, nullptr);
  if (!found) return nullptr;
  auto* ref = new GPostScriptFontStateRef(this);
  ref->SetKind(GPostScriptFontState::kDevice);
  // The state gets its own copy of the description, so it does not depend on the one in the list.
  ref->State()->SetDeviceFont(new GDeviceFontDescription(*found));
  const uint32_t first = font->GetFirstChar();
  const uint32_t last = font->GetLastChar();
  const uint32_t n = last >= first ? last - first + 1 : 1;
  // The printer memory is estimated in units of 1024 bytes: the fixed overhead, one unit for each
  // 256 characters begun, and one more from 256 characters on. A range of 32 to 255 has 224
  // characters and adds 1 unit; 0 to 599 has 600 and adds 3 + 1 = 4. A reversed range counts as
  // one character.
  const uint64_t pages = n >= 256 ? (n + 255) / 256 : 1;
  const uint64_t extra = n >= 256 ? 1 : 0;
  ref->AddSize(static_cast<uint32_t>((PrinterMemory().GetFontOverhead() + pages + extra) * 1024));
  // The font owns its download state, so the old one is taken off and deleted before the new one
  // goes in. The font list gets a clone, through which a later font with the same metrics and
  // style can be matched without a new search.
  delete font->TakeDownloadState();
  font->SetDownloadState(ref);
  fontList_.Append(*font->GetMetrics(), *font->GetStyle(), ref->Clone());
  return ref;
}

GTextString* GPostScript::ConvertTextForDeviceFont(const GTextString& text, const GCharacterSetList& sets,
                                                   int32_t encoding) {
  const uint32_t n = text.GetLength();
  // Both ways of converting end here, with a new string of one byte a code that the caller must
  // delete. A failed allocation gives null, except for an empty text, which needs no storage.
  const auto bytes = [&](int32_t result, auto code) -> GTextString* {
    GCodeBuffer buffer = GCodeBuffer::Owned(n, 1);
    if (n > 0 && !buffer.owned) return nullptr;
    auto* out = static_cast<uint8_t*>(buffer.storage);
    for (uint32_t i = 0; i < n; ++i) out[i] = code(i);
    return new GTextString(buffer, static_cast<uint16_t>(n), GTextString::kBytes, result);
  };
  if (encoding == 3 || encoding == 53 || encoding == 54 || encoding == 55) {
    return bytes(encoding, [&](uint32_t i) { return static_cast<uint8_t>(text.GetCharAt(i)); });
  }
  if (encoding != GTextString::kUnicode || sets.GetCount() == 0) return nullptr;
  GCodePageConverter* converter = GetCodePageConverter();
  const uint32_t k = sets.GetCount();
  // The search starts at the set used last, so that successive runs stay in one mapping where they
  // can. With three sets and the last used at index 2, the order is 2, 0, 1. If that set is not in
  // the list, the search starts at index 0.
  uint32_t b = 0;
  for (uint32_t i = 1; i < k; ++i) {
    if (sets.At(i) == mappingCharSet_) b = i;
  }
  std::vector<uint8_t> converted(n);
  for (uint32_t t = 0; t < k; ++t) {
    const int32_t set = sets.At((b + t) % k);
    static constexpr int32_t kPages[] = {4, 5, 6, 7, 8, 9, 12, 14, 15};
    if (std::find(std::begin(kPages), std::end(kPages), set) == std::end(kPages)) continue;
    // A set must hold the whole run, as a run is not divided between sets. A zero unit fails in
    // all of them. ASCII is copied as it is, and a higher unit must convert to 128 to 255: a
    // smaller result would show as some ASCII character instead.
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; ++i) {
      const uint16_t unit = text.GetCharAt(i);
      if (unit == 0) {
        ok = false;
      } else if (unit <= 127) {
        converted[i] = static_cast<uint8_t>(unit);
      } else {
        const uint16_t code = converter ? converter->FromUnicode(unit, set) : 0;
        ok = code >= 128 && code <= 255;
        converted[i] = static_cast<uint8_t>(code);
      }
    }
    if (ok) return bytes(set, [&](uint32_t i) { return converted[i]; });
  }
  return nullptr;
}

// ------------------------------------------------------------ mappings

void GPostScript::WriteEncodingMapping(int32_t characterSet) {
  // The record is kept by character set, not by entry: sets 4 and 7 both use entry 0, and each
  // writes it once. In raw mode nothing is sent, but the set is still marked as written.
  if (fontList_.IsMappingWritten(characterSet)) return;
  if (!rawMode_) writer_->WriteString(PSEncodingMapping(MappingEntry(characterSet)).c_str());
  fontList_.MarkMappingWritten(characterSet);
}

void GPostScript::WriteEncodingMappings() {
  for (uint32_t entry = 0; entry < 6; ++entry) writer_->WriteString(PSEncodingMapping(entry).c_str());
}

// ------------------------------------------------------------ selection

void GPostScript::SelectFont(GFont* font, int32_t encoding, const GDeviceFontDescription* description,
                             int32_t mode, uint32_t sub) {
  GPostScriptFontStateRef* state = GPostScriptFontStateRef::Of(font);
  if (!font || !state) return;
  // A printer font is named by its selection string and the three digits of its mapping entry, so
  // encoding 5 adds 001. A downloaded font is named by its index and sub-font: index 7 with
  // sub-font 1 is /F007001. The name must have the form in which the font was defined, as
  // HandleDownloadFace does with /F%03u000.
  const int32_t kind = state->GetKind();
  RWCString name;
  if (kind == GPostScriptFontState::kDevice && description) {
    char suffix[4];
    std::snprintf(suffix, sizeof suffix, "%03u", MappingEntry(encoding));
    RWCString text = *description->GetSelectionString();
    text += suffix;
    // The name goes as a string: its bytes are escaped.
    name = text;
  } else {
    char text[32];
    std::snprintf(text, sizeof text, "/F%03u%03u", state->State()->GetIndex(), sub);
    name = text;
  }
  const float height = RealOfInteger(font->GetHeight());
  const float angle = kind == GPostScriptFontState::kType3 ? 0.0f : font->GetEscapement().Degrees();
  // The slant is made up only where the style asks for italic and the font itself is upright; a
  // true italic is not slanted a second time.
  const float slant =
      font->IsItalic() == 0 && font->GetStyleItalic() != 0 ? 0.31623f : 0.0f;
  lastFontName_ = name;
  lastFontHeight_ = height;
  lastSymbolSet_ = static_cast<int16_t>(SymbolSet(encoding));
  lastFontMode_ = static_cast<int16_t>(mode);
  lastSlant_ = slant;
  lastXScale_ = font->GetXScale();
  lastYScale_ = font->GetYScale();
  lastAngle_ = angle;
  const bool literal = kind == GPostScriptFontState::kDevice;
  // A Type 3 font is selected by height alone, without turn, slant or scales, although the fields
  // above still record the slant and scales of the font.
  if (kind == GPostScriptFontState::kType3) {
    writer_->WriteSelectFont(name, literal, height, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
  } else {
    writer_->WriteSelectFont(name, literal, height, slant, 0.0f, font->GetXScale(), font->GetYScale(), angle);
  }
}

// ------------------------------------------------------------ show

void GPostScript::ShowText(GFont* font, int32_t kind, const GDeviceFontDescription* description, int32_t encoding,
                           GShortPoint position, const GTextString& text, const GTextEscapements* advances,
                           const int16_t* natural) {
  const uint32_t n = text.GetLength();
  if (n == 0 || !font) return;
  uint32_t bold = 0;
  // Bold is imitated only when the style is heavier than the font and at least 600, and only for
  // outline downloads. A height of 100 gives 2.99, cut to 2; a height of 30 gives 0.9, cut to 0,
  // so small text is not thickened.
  if (font->GetWeight() < font->GetStyleWeight() && font->GetStyleWeight() >= 600 &&
      (kind == GPostScriptFontState::kType1 || kind == GPostScriptFontState::kType42)) {
    const KMDouble b = KMTrunc(KMDouble(font->GetHeight()) * 0.029909);  // as std::max(0.0, b)
    bold = b < 0 ? 0u : static_cast<uint32_t>(KMTruncToInt64(b));
    // On a page placed smaller or larger the string is shown again over
    // whole device dots (at least one): shown a fraction of a dot on, each
    // glyph would round to its own place, some thickened and some not.
    const uint32_t whole = WholeDotsWidth(KMDouble(font->GetHeight()) * 0.029909, placedScale_[0], placedScale_[1]);
    if (bold > 0 && whole > 0) bold = whole;
  }
  GPSLibWriter& w = *writer_;
  w.WriteString("BRUSH_TYPE psisfill pop\r\n");
  // Advances are used only when there is one for each code. With 5 codes and 4 advances neither
  // array is used, and the codes go at the font's own widths.
  const uint32_t steps = advances ? std::min<uint32_t>(advances->GetCount(), n) : 0;
  const int16_t* xs = advances && steps == n ? advances->GetXAdvances() : nullptr;
  const int16_t* ys = advances && steps == n ? advances->GetYAdvances() : nullptr;
  // Only a caller that passes the natural widths gets stretches, and only with horizontal
  // advances: a vertical step cannot be left to plain show.
  const bool stretches = natural && xs && !ys;
  if (text.GetStorageForm() == GTextString::kBytes) {
    const auto* codes = static_cast<const uint8_t*>(text.GetUnits());
    if (stretches) {
      SelectFont(font, encoding, description, 1, 0);
      ShowStretches(position.x, position.y, codes, n, xs, natural, bold);
      return;
    }
    // The position is written before the font is selected; on the stretch path above,
    // ShowStretches writes its own moves after the selection.
    w.MoveLine(position.x, position.y);
    SelectFont(font, encoding, description, 1, 0);
    w.WriteText(codes, n, xs, ys, bold);
    return;
  }
  if (text.GetStorageForm() != GTextString::kUnits16) return;
  // One run a sub-font, in the order the sub-fonts first come.
  std::vector<uint8_t> bytes(n);
  std::vector<int16_t> rx(xs ? n : 0);
  std::vector<int16_t> ry(ys ? n : 0);
  std::vector<int16_t> rn(stretches ? n : 0);
  bool done[256] = {};
  int64_t x = position.x;
  int64_t y = position.y;
  // The high byte of a code names its sub-font and the low byte the glyph in it. Take codes
  // 0x0141, 0x0042 and 0x0143 with advances 10, 20 and 30. Sub-font 1 comes first and shows 0x41
  // and 0x43, with steps 10 + 20 = 30 and 30. Sub-font 0 then starts 10 further on and shows 0x42,
  // with step 20 + 30 = 50. Each glyph thus lands where the undivided text would put it.
  for (uint32_t start = 0; start < n; ++start) {
    const uint32_t sub = text.GetCharAt(start) >> 8;
    // This code was shown with the first run of its sub-font, but its step still moves the place
    // where later runs start.
    if (done[sub]) {
      if (xs) x += xs[start];
      if (ys) y += ys[start];
      continue;
    }
    done[sub] = true;
    uint32_t count = 0;
    for (uint32_t i = start; i < n; ++i) {
      const uint16_t code = text.GetCharAt(i);
      if ((code >> 8) == sub) {
        bytes[count] = static_cast<uint8_t>(code);
        if (xs) rx[count] = xs[i];
        if (ys) ry[count] = ys[i];
        if (stretches) rn[count] = natural[i];
        ++count;
      } else if (count > 0) {
        // A skipped code's step goes to the code taken before it.
        if (xs) rx[count - 1] = static_cast<int16_t>(rx[count - 1] + xs[i]);
        if (ys) ry[count - 1] = static_cast<int16_t>(ry[count - 1] + ys[i]);
      }
    }
    if (stretches) {
      SelectFont(font, encoding, description, 2, sub);
      ShowStretches(x, y, bytes.data(), count, rx.data(), rn.data(), bold);
    } else {
      // The sums are kept in 64 bits and limited only when written: a run starting at 32000 + 900
      // goes to 32767 and does not wrap to the far side.
      w.MoveLine(static_cast<int32_t>(std::clamp<int64_t>(x, INT16_MIN, INT16_MAX)),
                 static_cast<int32_t>(std::clamp<int64_t>(y, INT16_MIN, INT16_MAX)));
      SelectFont(font, encoding, description, 2, sub);
      w.WriteText(bytes.data(), count, xs ? rx.data() : nullptr, ys ? ry.data() : nullptr, bold);
    }
    if (xs) x += xs[start];
    if (ys) y += ys[start];
  }
}

// Glyphs at their own advances go by show, each stretch from its own
// place: a text extractor reads the gaps between shows as spaces, which it
// does not look for inside an xshow (TeX sets no space characters, only
// gaps). A stretch ends where its advances stray more than a dot from the
// glyphs' places.
void GPostScript::ShowStretches(int64_t x, int64_t y, const uint8_t* bytes, uint32_t count, const int16_t* steps,
                                const int16_t* natural, uint32_t bold) {
  const auto show = [&](uint32_t from, uint32_t to, int64_t at) {
    writer_->MoveLine(static_cast<int32_t>(std::clamp<int64_t>(at, INT16_MIN, INT16_MAX)),
                      static_cast<int32_t>(std::clamp<int64_t>(y, INT16_MIN, INT16_MAX)));
    writer_->WriteText(bytes + from, to - from, nullptr, nullptr, bold);
  };
  uint32_t from = 0;
  int64_t start = x;  // where the stretch starts
  int64_t at = x;     // where glyph i goes
  int64_t shown = x;  // where the stretch's show puts it
  for (uint32_t i = 0; i < count; ++i) {
    // A stretch keeps at least one glyph, so the loop always moves on. With natural widths 10, 10,
    // 10 and steps 10, 12, 10, the second glyph is in place, but before the third the show has
    // reached 20 where 22 is wanted. The difference of 2 ends the stretch, and a new one starts at
    // 22. A difference of 1 is left alone.
    if (i > from && (shown - at > 1 || at - shown > 1)) {
      show(from, i, start);
      from = i;
      start = shown = at;
    }
    shown += natural[i];
    at += steps[i];
  }
  // The last stretch has no later glyph to end it, so it is shown here. Both callers pass at least
  // one code.
  show(from, count, start);
}

// ------------------------------------------------------------ handler

uint16_t GPostScript::HandleTextString(GTextStringGraphic* graphic) {
  if (!InCompound()) writer_->NewPath();
  GFont* font = graphic ? graphic->GetFont() : nullptr;
  GTextString* text = graphic ? graphic->GetText() : nullptr;
  if (!font || !text || !font->GetMetrics()) return TakePendingError();
  const int32_t e = text->GetEncoding();
  GPostScriptFontStateRef* state = GPostScriptFontStateRef::Of(font);
  // A state that is detached or of another kind cannot serve here, so it is deleted before a new
  // one is looked for.
  if (font->GetDownloadState() && (!state || state->IsAttached() == 0)) {
    delete font->TakeDownloadState();
    state = nullptr;
  }
  bool made = false;
  // The sources are tried from the cheapest up: the state on the font, a match in the font list, a
  // font of the printer, and last a new download. Text in encoding 1 skips the printer's fonts.
  if (!state) state = dynamic_cast<GPostScriptFontStateRef*>(fontList_.FindMatch(font));
  if (!state && e != 1) state = FindDeviceFontState(font);
  if (!state) {
    state = CreateDownloadState(font, DownloadEncoding(e));
    made = state != nullptr;
  }
  if (!state) return TakePendingError();
  if (made || state->GetKind() != GPostScriptFontState::kDevice) {
    // The em size saved with the state is put back on the font for downloads, as this font object
    // may not be the one the state was made for.
    font->SetUnitsPerEm(state->State()->GetSavedValue());
  }
  const GShortPoint at = graphic->GetOrigin();
  const GTextEscapements* advances = graphic->GetEscapements();
  const int32_t kind = state->GetKind();
  switch (kind) {
    case GPostScriptFontState::kDevice: {
      const GDeviceFontDescription* d = state->State()->GetDeviceFont();
      if (!d) break;
      int32_t m = e;
      const int32_t own = d->GetCharacterSet();
      // A font with one of these sets of its own gets its own mapping: the run then uses entry 5
      // and not entry 4, which encoding 3 would give.
      if (e == 3 && (own == 53 || own == 54 || own == 55)) m = own;
      // The mapping is asked for each run: the set of those written says
      // when one is needed again (after the font list was emptied).
      if (text->GetStorageForm() == GTextString::kBytes) {
        // The mapping has to be written before ShowText, because SelectFont names the font with
        // the suffix of that entry.
        mappingCharSet_ = m;
        WriteEncodingMapping(m);
        ShowText(font, kind, d, mappingCharSet_, at, *text, advances);
        break;
      }
      // Text that is not in bytes must first fit one of the font's sets. When none holds the whole
      // run, it is not shown.
      std::unique_ptr<GTextString> converted(ConvertTextForDeviceFont(*text, *d->GetCharacterSets(), m));
      if (!converted || converted->GetEncoding() == 0) break;
      mappingCharSet_ = converted->GetEncoding();
      WriteEncodingMapping(mappingCharSet_);
      ShowText(font, kind, d, mappingCharSet_, at, *converted, advances);
      break;
    }
    case GPostScriptFontState::kType1:
    case GPostScriptFontState::kType3: {
      const int32_t s = state->State()->GetEncoding();
      const bool type1 = kind == GPostScriptFontState::kType1;
      // The text is converted only when the font was set up for another encoding. The converted
      // string must live until the end of the case, because codes refers to it.
      std::unique_ptr<GTextString> converted(s == e ? nullptr : new GTextString(*text, s, &codeMap_));
      const GTextString& codes = converted ? *converted : *text;
      // Glyphs go down before the run that shows them. The download gets the text in both forms,
      // as it came and in the font's codes.
      if (type1) DownloadType1Glyphs(font, *text, codes);
      else DownloadType3Glyphs(font, *text, codes);
      // Only Type 3 passes natural widths, and so only Type 3 runs can be divided into stretches
      // by ShowText.
      const std::vector<int16_t> widths = type1 ? std::vector<int16_t>() : Type3Advances(state, codes);
      ShowText(font, kind, nullptr, s, at, codes, advances, widths.empty() ? nullptr : widths.data());
      break;
    }
    case GPostScriptFontState::kType42:
      DownloadType42Glyphs(font, *text);
      ShowText(font, kind, nullptr, state->State()->GetEncoding(), at, *text, advances);
      break;
    default:
      break;
  }
  if (kind >= GPostScriptFontState::kType3 && kind <= GPostScriptFontState::kType42) {
    // The counter goes up by one for each run with a downloaded font, so a higher stamp means a
    // later use. The state is read from the font again and not taken from the pointer found before
    // the downloads.
    if (GPostScriptFontStateRef* now = GPostScriptFontStateRef::Of(font)) now->SetUseStamp(useStamp_);
    ++useStamp_;
  }
  return TakePendingError();
}

// ------------------------------------------------------------ face download

namespace {

// The Unicode value of a code of the standard Windows Latin 1 names; 0 for
// no glyph.
uint16_t StandardUnicode(uint32_t code) {
  if (code < 32 || code == 127 || code == 129 || code == 141 || code == 142 || code == 143 || code == 144 ||
      code == 157 || code == 158 || code == 160) {
    return 0;
  }
  // Codes 32 to 126 and those above 160 are their own Unicode values. Only 128 to 159 reach the
  // table: 147 takes index 19, which is 0x201C.
  if (code < 127 || code > 160) return static_cast<uint16_t>(code);
  static constexpr uint16_t kHigh[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0, 0,
                                         0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0, 0x0178};
  return kHigh[code - 128];
}

}  // namespace

// This sends a face ahead of the text that uses it. Kind bit 2 takes the Type 42 path, and kind
// bit 1 becomes a Type 3 font with all 256 codes. A font with neither is left alone. With
// forcedDownload_ set, each font takes the Type 3 path.
uint16_t GPostScript::HandleDownloadFace(GDownloadFace* command) {
  GFont* font = command ? command->GetFont() : nullptr;
  if (!font || !font->GetMetrics()) return TakePendingError();
  const int32_t kinds = font->GetFontKind();
  GPostScriptFontStateRef* state = GPostScriptFontStateRef::Of(font);
  if (state && state->IsAttached() == 0) {
    delete font->TakeDownloadState();
    state = nullptr;
  }
  if ((kinds & 2) != 0 && !forcedDownload_) {
    if (!state) state = CreateDownloadState(font, GTextString::kDownloadCodes);
    if (!state) return TakePendingError();
    // The kind is set even on a state that was already there, so that later runs take the Type 42
    // branch of HandleTextString.
    state->SetKind(GPostScriptFontState::kType42);
    DownloadType42Font(font, 0, true, GTextString::kUnicode);
    return TakePendingError();
  }
  if ((kinds & 1) == 0 && !forcedDownload_) return TakePendingError();
  // A bitmap face is known by the font's own id, which the application
  // names it by; an id a font of this job already holds is left alone.
  const uint32_t index = font->GetBackEndValue16();
  if (!state) {
    if (index == 0 || subFonts_.IsUsed(index) || faceIndexes_.count(index) != 0) return TakePendingError();
    // The first font of a document restarts the counter; StartFonts and EndFonts clear the flag.
    if (!fontsStarted_) {
      fontCounter_ = 0;
      fontsStarted_ = 1;
    }
    faceIndexes_.insert(index);
    state = new GPostScriptFontStateRef(this);
    char name[24];
    // The id in front keeps two faces of the same name apart: id 12 gives a name beginning with
    // 12TT.
    std::snprintf(name, sizeof name, "%uTT", index);
    state->SetName(RWCString(name) + font->GetFaceName());
    state->SetKind(GPostScriptFontState::kType3);
    state->State()->SetEncoding(GTextString::kDownloadCodes);
    state->AssignIndex();
    delete font->TakeDownloadState();
    font->SetDownloadState(state);
    // The clone is made last, when name, kind, encoding and index are all set, so the entry in the
    // list is complete.
    fontList_.Append(*font->GetMetrics(), *font->GetStyle(), state->Clone());
  }
  const uint32_t own = state->State()->GetIndex();
  // The Type 3 procedures must reach the printer before the first font of that kind is defined.
  if (!rawMode_) WriteType3Procedures();
  // The font is defined once for each index. A repeated command for the same face skips this and
  // writes only the glyphs again. A height of 0 is raised to 1, so the font does not get an empty
  // size.
  if (!subFonts_.IsDefined(own, 0)) {
    subFonts_.Define(own, 0);
    const int32_t height = std::max<int32_t>(font->GetHeight(), 1);
    state->AddSize(Print("%u 0 %d %d DefineNewFont /F%03u000 /DDL%03u000 t3mF \r\n\r\n", own, height, height, own, own));
  }
  const bool unicode = font->GetCharacterSet() == GTextString::kUnicode;
  uint64_t total = 0;
  for (uint32_t code = 0; code < 256; ++code) {
    // For a Unicode font the code is turned into the character it stands for in Windows Latin 1,
    // so code 128 fetches 0x20AC. For other fonts the code itself picks the glyph.
    const uint16_t glyph = unicode ? StandardUnicode(code) : static_cast<uint16_t>(code);
    if (unicode && glyph == 0) {
      // A code with no glyph still gets an entry of zeros, but it is not added to the state's
      // codes.
      total += Print("[%u %u 0 0 0 0 0 0 0] AddImgStd \r\n\r\n", own, code);
      continue;
    }
    total += WriteType3Glyph(own, static_cast<uint16_t>(code), glyph, font, "AddImgStd", 0);
    state->AddCode(static_cast<uint16_t>(code));
  }
  // The bytes are summed in 64 bits and limited here, so a very large face cannot wrap round to a
  // small size.
  state->AddSize(static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)));
  // The face gets the current stamp, but the counter does not move: only shown text advances it.
  state->SetUseStamp(useStamp_);
  return TakePendingError();
}
