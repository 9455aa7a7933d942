// Text output of the rendering device: one engine string in one engine
// font becomes one text graphic (an opaque background, the string with its
// codes, places and renderer font, and the underline and strike-out
// rectangles). Per engine font and character-set slot the device decides
// whether the printer's own font, a downloaded TrueType font or a bitmap
// font the engine renders prints the text, and keeps that font in its font
// cache.
//
// The engine's metrics, strings and font files are untrusted: sizes come
// from the structures, positions are clamped to 16 bits, arrays the engine
// ends with a terminator are walked a bounded number of steps and every
// table of a font file is read inside the file.
#include <algorithm>
#include <atomic>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "config/devfont.h"
#include "config/gpoint.h"
#include "jobstream/bundle.h"
#include "jobstream/dlface.h"
#include "jobstream/fontcach.h"
#include "jobstream/pdlgen.h"
#include "jobstream/ptlist.h"
#include "jobstream/rasterop.h"
#include "jobstream/rgraphic.h"
#include "jobstream/textgfx.h"
#include "jobstream/textstr.h"
#include "jobstream/unicode.h"
#include "rw/byteord.h"
#include "rw/kmreal.h"
#include "services/osfactry.h"
#include "winnt/rdevice.h"
#include "winnt/rdfont.h"
#include "winnt/txtfntrc.h"

namespace {

using rwbytes::BE16;
using rwbytes::BE32;
using rwbytes::Tag;

// Slots 0 to 15 are places in the list CharSetsOf returns, which is why that list stops at 16
// entries and the special slots begin at 16.
constexpr int32_t kSlotAnySet = 16;
constexpr int32_t kSlotSubstituted = 17;
constexpr int32_t kSlotGlyphIndex = 18;
// The bit of FindDeviceFont's answer that says a printer font was found. The answer's name and
// description are used only when it is set.
constexpr uint32_t kMatch = 8;
// The font modes (kept in the style flags of the renderer font).
constexpr uint32_t kModeDownload = 1;
// MakeTextStringGraphic tests these modes as the plain numbers 2 and 4, so a change of value here
// has to be made there as well.
constexpr uint32_t kModeDevice = 2;
constexpr uint32_t kModeBitmap = 4;
constexpr uint32_t kScaledTextFlag = 0x10000;

// A table of the face whose directory starts at face, inside the file.
bool FindTable(const uint8_t* file, uint32_t size, uint32_t face, uint32_t tag, uint32_t* offset,
               uint32_t* length) {
  // A 12-byte header comes before the 16-byte records. The face offset is compared with the size
  // before the subtraction, which would otherwise wrap.
  if (!file || face > size || size - face < 12) return false;
  const uint32_t count = BE16(file + face + 4);
  // Dividing the room, rather than multiplying the count, bounds the directory once for the whole
  // loop.
  if ((size - face - 12) / 16 < count) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = file + face + 12 + 16 * i;
    if (BE32(record) != tag) continue;
    const uint32_t at = BE32(record + 8), bytes = BE32(record + 12);
    // Table offsets count from the start of the file, not of the face, so this holds for members
    // of a collection too. The second test subtracts only after the first has shown that it cannot
    // wrap.
    if (at > size || bytes > size - at) return false;
    *offset = at;
    *length = bytes;
    return true;
  }
  return false;
}

// The glyph count of the face's 'maxp' table; 0 without.
uint32_t GlyphCount(const TextFontRecord& record) {
  uint32_t at = 0, length = 0;
  // Six bytes are the least that hold the 16-bit count at offset 4.
  if (!FindTable(record.fileView, record.fileSize, record.faceOffset, Tag('m', 'a', 'x', 'p'), &at, &length) ||
      length < 6) {
    return 0;
  }
  return BE16(record.fileView + at + 4);
}

// The code page a face's 'name' table tells by the language of its first
// Windows name record; 0 when it tells none.
uint32_t CodePageOfNames(const uint8_t* file, uint32_t size, uint32_t face) {
  uint32_t at = 0, length = 0;
  if (!FindTable(file, size, face, Tag('n', 'a', 'm', 'e'), &at, &length) || length < 6) return 0;
  const uint8_t* table = file + at;
  if (BE16(table) != 0) return 0;
  const uint32_t count = BE16(table + 2);
  const uint32_t strings = BE16(table + 4);
  // The string area must begin after the records: with 2 records that is at offset 6 + 24 = 30 or
  // later.
  if (strings > length || (length - 6) / 12 < count || strings < 6 + 12 * count) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = table + 6 + 12 * i;
    // Platform 3 is Windows. The first such record decides, even when its language maps to no code
    // page; later records are not tried.
    if (BE16(record) != 3) continue;
    switch (BE16(record + 4)) {
      case 0x0411: return 932;
      case 0x0404: case 0x0C04: return 950;
      case 0x0804: case 0x1004: return 936;
      case 0x0412: return 949;
      default: return 0;
    }
  }
  return 0;
}

// The same for every member of a collection, in order.
uint32_t CodePageOfFile(const uint8_t* file, uint32_t size) {
  if (!file || size < 12) return 0;
  // A file without the collection tag is read as a single face at offset 0.
  if (BE32(file) != Tag('t', 't', 'c', 'f')) return CodePageOfNames(file, size, 0);
  const uint32_t members = BE32(file + 8);
  if ((size - 12) / 4 < members) return 0;
  for (uint32_t i = 0; i < members; ++i) {
    // The member's offset is not checked here, since FindTable refuses a face that starts outside
    // the file.
    if (const uint32_t page = CodePageOfNames(file, size, BE32(file + 12 + 4 * i))) return page;
  }
  return 0;
}

bool IsCjkCodePage(uint32_t page) { return page == 932 || page == 936 || page == 949 || page == 950; }

// The character sets the font lists: at most 16, up to DEFAULT_CHARSET.
std::vector<BYTE> CharSetsOf(const IFIMETRICS* ifi) {
  std::vector<BYTE> sets;
  if (!ifi || ifi->dpCharSets <= 0 || static_cast<ULONG>(ifi->dpCharSets) >= ifi->cjThis) return sets;
  const auto* list = reinterpret_cast<const BYTE*>(ifi) + ifi->dpCharSets;
  const ULONG room = ifi->cjThis - static_cast<ULONG>(ifi->dpCharSets);
  // DEFAULT_CHARSET ends the list and is not part of it. The order must be kept, because a set's
  // index becomes its slot number.
  for (ULONG i = 0; i < room && i < 16 && list[i] != DEFAULT_CHARSET; ++i) sets.push_back(list[i]);
  return sets;
}

// The family name, in the engine's multi-byte code page, bounded by the record.
std::string FamilyOf(const IFIMETRICS* ifi) {
  if (!ifi || ifi->dpwszFamilyName <= 0 || static_cast<ULONG>(ifi->dpwszFamilyName) >= ifi->cjThis) return {};
  const auto* base = reinterpret_cast<const uint8_t*>(ifi) + ifi->dpwszFamilyName;
  const ULONG room = (ifi->cjThis - static_cast<ULONG>(ifi->dpwszFamilyName)) / 2;
  std::vector<WCHAR> wide;
  for (ULONG i = 0; i < room && i < 255; ++i) {
    WCHAR c;
    // Copied by bytes, as the offset in the record need not be aligned for a WCHAR.
    std::memcpy(&c, base + 2 * i, 2);
    if (c == 0) break;
    wide.push_back(c);
  }
  if (wide.empty()) return {};
  // Holds two bytes for each of the at most 255 characters, 510 in all. The length comes from the
  // conversion, so no terminator is needed.
  char out[512];
  ULONG written = 0;
  EngUnicodeToMultiByteN(out, sizeof out, &written, wide.data(), static_cast<ULONG>(wide.size() * 2));
  return std::string(out, std::min<ULONG>(written, sizeof out));
}

// The kind is asked before the cast. Callers must expect null: MatchDeviceFont then reports no
// match, and TextOut falls back on MixToRop.
GPDLGenerator* BackEnd(const GRenderDevice& device) {
  GPeripheral* peripheral = device.GetPDLGenerator();
  return peripheral && peripheral->IsKindOf(GPDLGenerator::kKindId) ? static_cast<GPDLGenerator*>(peripheral)
                                                                     : nullptr;
}

// Whether every character of the string is covered by the slot's table.
bool StringCovered(const STROBJ* str, const TextFontRecord& record) {
  // Without a table nothing is known to be missing, so the string passes. With a table but no
  // characters to test, it fails and the text is not given to the printer's font.
  if (!record.coverage) return true;
  if (!str->pwszOrg) return false;
  for (ULONG i = 0; i < str->cGlyphs; ++i) {
    if (!GRenderDevice::IsCovered(record.coverage, record.coverage[0], str->pwszOrg[i])) return false;
  }
  return true;
}

// The characters a printer font has: those of the code pages of its
// character sets (printable ASCII when none of them has one), as a cmap
// format-4 table without its format word. Text with any other character
// goes in the job's own font, so that every character prints. Null when
// there is no room.
uint16_t* CoverageOf(const GDeviceFontDescription& description) {
  std::bitset<0x10000> covered;
  GCodePageConverter* converter = GetCodePageConverter();
  bool paged = false;
  std::vector<int32_t> sets = description.GetCharacterSets()->Codes();
  sets.push_back(description.GetCharacterSet());
  for (const int32_t set : sets) {
    // Sets that are double-byte or have no code page add nothing. If that leaves none, the
    // printable ASCII range below is used instead.
    if (!converter || CodePageOfCharacterSet(set) == 0 || IsDoubleByteCharacterSet(set)) continue;
    paged = true;
    for (uint16_t code = 0x20; code <= 0xFF; ++code) {
      // A zero from the converter means that the code has no character.
      if (const uint16_t unicode = converter->ToUnicode(code, set)) covered.set(unicode);
    }
  }
  if (!paged) {
    for (uint16_t c = 0x20; c <= 0x7E; ++c) covered.set(c);
  }
  // 0xFFFF is kept for the closing segment, so it must not become part of a run as well.
  covered.reset(0xFFFF);
  std::vector<std::pair<uint16_t, uint16_t>> runs;
  // Neighbouring characters are joined into runs: 0x20 to 0x7E and 0xA0 to 0xFF give two, and the
  // closing one makes three segments.
  for (uint32_t c = 0; c < 0xFFFF; ++c) {
    if (!covered.test(c)) continue;
    uint32_t end = c;
    while (end + 1 < 0xFFFF && covered.test(end + 1)) ++end;
    runs.emplace_back(static_cast<uint16_t>(c), static_cast<uint16_t>(end));
    c = end;
  }
  // A cmap's closing segment, which covers nothing here.
  runs.emplace_back(0xFFFF, 0xFFFF);
  const size_t segments = runs.size();
  // Five header words, one zero word between the ends and the starts, and two words a segment:
  // three segments take 12. The deltas and glyph offsets of a full cmap table are left out, as
  // IsCovered reads just ends and starts.
  const size_t words = 6 + 2 * segments;
  auto* table = new (std::nothrow) uint16_t[words];
  if (!table) return nullptr;
  uint16_t range = 1, selector = 0;
  // Finds the largest power of two not above the segment count. Three segments give range 2 and
  // selector 1, so words 1 to 4 become 6, 4, 1 and 2.
  while (range * 2u <= segments) {
    range = static_cast<uint16_t>(range * 2);
    ++selector;
  }
  table[0] = static_cast<uint16_t>(words);
  table[1] = static_cast<uint16_t>(2 * segments);
  table[2] = static_cast<uint16_t>(2 * range);
  table[3] = selector;
  table[4] = static_cast<uint16_t>(2 * segments - 2 * range);
  for (size_t i = 0; i < segments; ++i) {
    table[5 + i] = runs[i].second;
    table[6 + segments + i] = runs[i].first;
  }
  table[5 + segments] = 0;
  return table;
}

uint32_t CheckedSymbolPage() {
  USHORT oem = 0, ansi = 0;
  // Of the two pages only the ANSI one is used; MakeTextFont compares it with the right-to-left
  // pages.
  EngGetCurrentCodePage(&oem, &ansi);
  return ansi;
}

}  // namespace

// ------------------------------------------------------------- small tables

int32_t GRenderDevice::GetEngineFontKind(const FONTOBJ* font) {
  if (!font) return -1;
  // 1 is a TrueType font that the engine has numbered, 0 a raster font, and -1 a font that TextOut
  // and the escapes turn down. TrueType is tested first, so it wins when both type bits are set.
  if ((font->flFontType & TRUETYPE_FONTTYPE) && font->iTTUniq != 0) return 1;
  if (font->flFontType & RASTER_FONTTYPE) return 0;
  return -1;
}

uint32_t GRenderDevice::CodePageToCharSet(uint32_t codePage) {
  // 255 means no character set. Zero cannot serve for that, as it is the real answer for page
  // 1252.
  switch (codePage) {
    case 874: return 222;
    case 932: return 128;
    case 936: return 134;
    case 949: return 129;
    case 950: return 136;
    case 1250: return 238;
    case 1251: return 204;
    case 1252: return 0;
    case 1253: return 161;
    case 1254: return 162;
    case 1255: return 177;
    case 1256: return 178;
    case 1257: return 186;
    case 1361: return 130;
    default: return 255;
  }
}

int32_t GRenderDevice::CharSetToCodeSet(uint32_t charSet, const char* face, size_t length) {
  switch (charSet) {
    case 0: return 4;
    case 2: return 3;
    case 128: return 17;
    case 129: return 21;
    case 130: return 22;
    case 136: return 23;
    case 161: return 7;
    case 162: return 6;
    case 177: return 8;
    case 178: return 9;
    case 186: return 12;
    case 204: return 14;
    case 222: return 15;
    case 238: return 5;
    // Set 134 alone leaves the switch, because its code set depends on the face name.
    case 134: break;
    default: return 0;
  }
  // Simplified Chinese: GB2312 named in the face, in single-byte or
  // full-width letters.
  std::string name(face ? face : "", face ? length : 0);
  // The mark of a vertical face is dropped, as it is not part of the name.
  if (!name.empty() && name[0] == '@') name.erase(0, 1);
  if (name.find("GB2312") != std::string::npos) return 18;
  const std::string wideGB = "\xA3\xC7\xA3\xC2";
  // Every occurrence is tried, since the digits may follow a later one. The digits may be of
  // either width whatever the letters were.
  for (size_t at = name.find(wideGB); at != std::string::npos; at = name.find(wideGB, at + 1)) {
    const std::string rest = name.substr(at + wideGB.size());
    if (rest.rfind("2312", 0) == 0 || rest.rfind("\xA3\xB2\xA3\xB3\xA3\xB1\xA3\xB2", 0) == 0) return 18;
  }
  return 19;
}

int32_t GRenderDevice::AngleFromVector(int64_t a, int64_t b) {
  // Entry k: floor(tan((k - 0.5) degrees) x 65536), k = 1 .. 90.
  static const std::vector<int64_t> table = [] {
    std::vector<int64_t> t(90);
    for (int k = 1; k <= 90; ++k) {
      // The shared tangent (kmdouble.h): the same table in both libraries.
      const KMDouble degrees = KMDouble(k) - 0.5;
      t[size_t(k - 1)] = KMTruncToInt64(KMFloor(KMTanDouble(degrees * 3.14159265358979323846 / 180.0) * 65536.0));
    }
    return t;
  }();
  // Both parts are halved together, so their ratio, and with it the angle, stays nearly the same
  // while the values come into 16 bits.
  while (a < -32768 || a > 32767 || b < -32768 || b > 32767) {
    a /= 2;
    b /= 2;
  }
  const int64_t A = a < 0 ? -a : a, B = b < 0 ? -b : b;
  int32_t base;
  if (A == 0) {
    base = 0;
  } else if (B == 0) {
    base = 90;
  } else {
    // The entries grow: count those below A / B by binary search.
    size_t lo = 0, hi = table.size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      // Compares A / B with the table without dividing. For a = b = 1 the tangents of 0.5 to 44.5
      // degrees lie below 1, which is 45 entries, so the angle is 45: rounding to the nearest
      // degree.
      if (B * table[mid] < A * 65536) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    base = static_cast<int32_t>(lo);
  }
  // The angle runs from the positive b axis towards positive a: (0, 1) is 0, (1, 0) is 90, (0, -1)
  // is 180 and (-1, 0) is 270.
  if (a >= 0 && b >= 0) return base;
  if (a >= 0) return 180 - base;
  if (b <= 0) return 180 + base;
  // A tiny negative a rounds to 0, which must not come out as 360.
  return base == 0 ? 0 : 360 - base;
}

int32_t GRenderDevice::TransformMetric(XFORMOBJ* xform, int32_t value, bool alongY) {
  POINTL in = alongY ? POINTL{0, value} : POINTL{value, 0};
  POINTL out{0, 0};
  // A missing or failing transform gives 0, so metrics built from this value become 0 rather than
  // keeping font units.
  if (!xform || !XFORMOBJ_bApplyXform(xform, 2, 1, &in, &out)) return 0;
  const int64_t x = out.x < 0 ? -int64_t{out.x} : out.x, y = out.y < 0 ? -int64_t{out.y} : out.y;
  // Along one axis the length is exact and needs no root.
  if (x == 0 || y == 0) return static_cast<int32_t>(std::min<int64_t>(x + y, INT32_MAX));
  // The ceiling of the length: from the larger side up while short.
  const int64_t sum = x * x + y * y;
  // The root is only a starting point, taken one too low so that rounding cannot overshoot; the
  // loop finds the exact ceiling. For (5, 5) the sum is 50, the start is 6 and the result 8.
  int64_t r = std::max({x, y, KMTruncToInt64(KMSqrtDouble(KMDouble(sum))) - 1});
  while (r * r < sum) ++r;
  return static_cast<int32_t>(std::min<int64_t>(r, INT32_MAX));
}

float GRenderDevice::TransformAspect(XFORMOBJ* xform) {
  // Sends a long vector along each axis through the transform, so that rounding to whole units
  // matters little. A transform that doubles widths gives 2.0.
  POINTL in[2] = {{0, 10000}, {10000, 0}};
  POINTL out[2] = {};
  if (!xform || !XFORMOBJ_bApplyXform(xform, 2, 2, in, out)) return 1.0f;
  int64_t c[4] = {out[0].x, out[0].y, out[1].x, out[1].y};
  auto fits = [&] { return std::all_of(c, c + 4, [](int64_t v) { return v >= -32767 && v <= 32767; }); };
  // Halving all four parts keeps the ratio of the two lengths.
  while (!fits()) {
    for (int64_t& v : c) v /= 2;
  }
  const KMDouble y = KMHypot(KMDouble(c[0]), KMDouble(c[1]));
  const KMDouble x = KMHypot(KMDouble(c[2]), KMDouble(c[3]));
  // A transform that flattens the vertical axis would divide by zero; it counts as even scaling.
  return y > 0 ? RealOfExact(x / y) : 1.0f;
}

bool GRenderDevice::IsCovered(const uint16_t* table, size_t words, uint16_t character) {
  if (!table || words < 6) return false;
  // The smaller of the caller's length and the table's own is used, so a wrong first word cannot
  // lead the lookup past the array.
  words = std::min<size_t>(words, table[0]);
  const size_t segments = table[1] / 2;
  if (segments == 0 || words < 6 + 2 * segments) return false;
  const uint16_t* end = table + 5;
  const uint16_t* start = table + 6 + segments;
  size_t seg = 0;
  // More than 15 bytes means 8 segments or more. Both searches need ascending ends and find the
  // same segment.
  if (table[1] > 15) {
    // Narrowed as a cmap lookup does, then scanned; the first segment whose
    // end reaches the character.
    size_t lo = 0, hi = segments;
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (end[mid] < character) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    seg = lo;
  } else {
    while (seg < segments && end[seg] < character) ++seg;
  }
  // The segment found is the only candidate. With runs 0x20 to 0x7E and 0xA0 to 0xFF, 0x80 stops
  // at the second run, whose start lies above it, so it is not covered.
  return seg < segments && start[seg] <= character;
}

int32_t GRenderDevice::OperatingSystemVersion() {
  // Zero means not asked yet. The stored answer is 4 or 5, and 5 also stands for a missing
  // factory.
  static std::atomic<int32_t> version{0};
  int32_t v = version.load();
  if (v == 0) {
    GOSFactory* factory = GetOSFactory();
    v = factory && (factory->GetOSVersion().GetVersion() >> 16) == 4 ? 4 : 5;
    version.store(v);
  }
  return v;
}

// ------------------------------------------------------------ font metrics

bool GRenderDevice::FillTextMetrics(FONTOBJ* font, int32_t slot, bool glyphIndex, FontMetricRecord& out) {
  IFIMETRICS* ifi = font ? FONTOBJ_pifi(font) : nullptr;
  if (!ifi) return false;
  XFORMOBJ* xo = FONTOBJ_pxoGetXform(font);
  out = FontMetricRecord{};
  out.yResolution = Clamp16(font->sizLogResPpi.cy);
  out.xResolution = Clamp16(font->sizLogResPpi.cx);
  const int32_t units = ifi->fwdUnitsPerEm > 0 ? ifi->fwdUnitsPerEm : 0;
  out.unitsPerEm = static_cast<uint16_t>(units);
  out.ascent = Clamp16(TransformMetric(xo, ifi->fwdWinAscender, true));
  // What ascender and descender take beyond the em: 1900 + 500 - 2048 = 352 font units.
  // TransformMetric returns a length, so the sign of this difference is lost.
  out.internalLeading = Clamp16(TransformMetric(xo, ifi->fwdWinAscender + ifi->fwdWinDescender - units, true));
  const int32_t em = TransformMetric(xo, units, true);
  out.height = Clamp16(em);
  // The line height of the fwdMac fields less that of the fwdWin fields. The descender
  // fwdMacDescender is subtracted because it is negative below the baseline: 1854 + 67 - 1854 -
  // 434 + 434 = 67.
  const int64_t gap = int64_t{ifi->fwdMacAscender} + ifi->fwdMacLineGap - ifi->fwdWinAscender -
                      ifi->fwdWinDescender - ifi->fwdMacDescender;
  // A face that claims no units per em has no external leading: it never divides.
  if (gap > 0 && units > 0) out.externalLeading = Clamp16((gap * em + units - 1) / units);
  out.italic = ifi->fsSelection & FM_SEL_ITALIC ? 1 : 0;
  out.underline = ifi->fsSelection & FM_SEL_UNDERSCORE ? 1 : 0;
  out.strikeOut = ifi->fsSelection & FM_SEL_STRIKEOUT ? 1 : 0;
  out.weight = ifi->usWinWeight;
  out.fixedPitch = (ifi->jWinPitchAndFamily & 0x0F) == FIXED_PITCH ? 1 : 0;
  const int32_t family = ifi->jWinPitchAndFamily & 0xF0;
  // Values from 0x10 to 0x50 are kept; others become 0, the family without a preference.
  out.family = family >= 16 && family < 96 ? family : 0;
  out.averageWidth = Clamp16(TransformMetric(xo, ifi->fwdAveCharWidth, false));
  out.maxWidth = Clamp16(TransformMetric(xo, ifi->fwdMaxCharInc, false));
  out.firstChar = ifi->chFirstChar;
  out.lastChar = ifi->chLastChar;
  out.defaultChar = ifi->chDefaultChar;
  out.breakChar = ifi->chBreakChar;
  // Codes are glyph indices here, so the range runs from 0 to the glyph count less one. A count of
  // 0 wraps to 0xFFFF, and MakeTextFont then treats the font as having indices past a byte.
  if (glyphIndex && GetEngineFontKind(font) == 1) {
    const TextFontRecord* record = FindTextFontRecord(font);
    const uint32_t count = record ? GlyphCount(*record) : 0;
    out.firstChar = 0;
    out.lastChar = static_cast<uint16_t>(count == 1 ? -2 : static_cast<int32_t>(count) - 1);
  }
  out.xScale = TransformAspect(xo);
  out.yScale = 1.0f;
  std::string face = FamilyOf(ifi);
  // The mark moves from the name into the vertical field, before the name is stored or compared.
  if (!face.empty() && face[0] == '@') {
    face.erase(0, 1);
    out.vertical = 1;
  }
  out.faceName = RWCString(face.c_str());
  const bool symbol = ifi->jWinCharSet == SYMBOL_CHARSET;
  if (slot >= 0 && slot < 16) {
    const std::vector<BYTE> sets = CharSetsOf(ifi);
    // A slot past the end of the list becomes 255, which CharSetToCodeSet turns into 0.
    const uint32_t set = static_cast<size_t>(slot) < sets.size() ? sets[size_t(slot)] : 255;
    out.characterSet = symbol ? 3 : CharSetToCodeSet(set, face.data(), face.size());
  } else if (slot == kSlotAnySet) {
    out.characterSet = symbol && OperatingSystemVersion() == 4 ? 3 : 16;
  } else if (slot == kSlotSubstituted) {
    out.characterSet = 16;
  } else {
    out.characterSet = 1;
  }
  return true;
}

// ------------------------------------------------------------ device fonts

uint32_t GRenderDevice::MatchDeviceFont(FONTOBJ* font, const FontMetricRecord& metrics, TextFontRecord& record,
                                        const char** name) {
  if (name) *name = nullptr;
  GPDLGenerator* backEnd = BackEnd(*this);
  if (!backEnd) return 0;
  const int32_t italic = (font->flFontType & FO_SIM_ITALIC) ? 1 : metrics.italic;
  int32_t weight = metrics.weight;
  // Simulated bold lifts 400 to 700, while a face that is already heavier keeps its weight.
  if ((font->flFontType & FO_SIM_BOLD) && weight <= 400) weight += 300;
  void* result = nullptr;
  void* description = nullptr;
  // The back end gets a copy through a non-const pointer, so the caller's metrics stay as they
  // were.
  FontMetricRecord asked = metrics;
  const uint32_t answer = backEnd->FindDeviceFont(&asked, 1, 0, &result, italic, weight, &description);
  // The first matched printer font's characters are kept for the font.
  if ((answer & kMatch) && description && !record.coverage) {
    record.coverage = CoverageOf(*static_cast<const GDeviceFontDescription*>(description));
  }
  if (name && (answer & kMatch)) *name = static_cast<const char*>(result);
  return answer;
}

int32_t GRenderDevice::SelectCharSetSlot(STROBJ* str, FONTOBJ* font, TextFontRecord& record) {
  IFIMETRICS* ifi = FONTOBJ_pifi(font);
  if (!ifi || !str) return kSlotAnySet;
  const int32_t kind = GetEngineFontKind(font);
  bool cjk = false;
  uint32_t charSet = SYMBOL_CHARSET;
  // A symbol font skips the code page question and keeps SYMBOL_CHARSET, so its slot is where that
  // set stands in the list.
  if (ifi->jWinCharSet != SYMBOL_CHARSET) {
    uint32_t page = STROBJ_dwGetCodePage(str);
    // The font file is consulted only when the engine names no page and the font is TrueType.
    if (page == 0 && kind == 1) page = CodePageOfFile(record.fileView, record.fileSize);
    cjk = IsCjkCodePage(page);
    charSet = CodePageToCharSet(page);
  }
  int32_t slot = kSlotAnySet;
  if (charSet != 255) {
    const std::vector<BYTE> sets = CharSetsOf(ifi);
    // A string of page 1250 gives set 238; in a font that lists sets 0 and 238 this is slot 1. A
    // set that is not listed leaves the slot at 16.
    const auto at = std::find(sets.begin(), sets.end(), static_cast<BYTE>(charSet));
    if (at != sets.end()) slot = static_cast<int32_t>(at - sets.begin());
  }
  // Glyph indices name glyphs of this very font, so no printer font is asked for.
  if (str->flAccel & SO_GLYPHINDEX_TEXTOUT) return kSlotGlyphIndex;
  const bool eligible = kind == 1 || ((ifi->flInfo & 0x80000000u) && (ifi->flInfo & 0x40000u));
  if (!(str->flAccel & SO_DO_NOT_SUBSTITUTE_DEVICE_FONT) && eligible) {
    auto ask = [&](int32_t s) {
      TextFontRecord::Slot& entry = record.slots[s];
      // Set before the question is asked, so that a failure is remembered too and the back end is
      // not asked for every string.
      entry.tried = 1;
      FontMetricRecord metrics;
      if (!FillTextMetrics(font, s, false, metrics)) return;
      const uint32_t answer = MatchDeviceFont(font, metrics, record);
      entry.flags = answer;
      entry.match = (answer & kMatch) ? 1 : 0;
    };
    if (!record.slots[slot].tried) {
      ask(slot);
      if (slot < kSlotAnySet && !record.slots[kSlotAnySet].tried) {
        // A font found without regard to the character set lets later strings share slot 17
        // instead of taking a slot for every set.
        ask(kSlotAnySet);
        if (record.slots[kSlotAnySet].match && charSet != SYMBOL_CHARSET) record.anyCharSetMatched = 1;
      }
    }
    if (record.slots[slot].match) {
      if (StringCovered(str, record)) {
        if (!record.anyCharSetMatched) return slot;
        // MakeTextFont reads the flags of the slot it is given, so slot 17 needs a copy of the
        // answer found under slot 16.
        record.slots[kSlotSubstituted].flags = record.slots[kSlotAnySet].flags;
        return kSlotSubstituted;
      }
      // Slot 16 can be returned although the string is not covered: MakeTextFont does not count it
      // as substituted, so the text goes in the job's own font.
      if (slot > 15) return slot;
    } else if (OperatingSystemVersion() == 4 && charSet == SYMBOL_CHARSET) {
      return slot;
    }
  }
  // Text in a Chinese, Japanese or Korean page keeps the slot of its set; other text shares slot
  // 16.
  return cjk ? slot : kSlotAnySet;
}

// ------------------------------------------------------------- font choice

GFont* GRenderDevice::MakeTextFont(FONTOBJ* font, STROBJ* str, int32_t slot, bool bitmap, TextFontRecord& record) {
  if (slot < 0 || slot >= GFontCache::kSlots) return nullptr;
  const bool glyphIndex = slot == kSlotGlyphIndex || (str && (str->flAccel & SO_GLYPHINDEX_TEXTOUT));
  GFontDescription description;
  description.providerFontId = reinterpret_cast<GProviderFontId>(font);
  FontMetricRecord& metrics = description.metrics;
  // Fills the metrics inside the description through the reference, and the steps below adjust
  // them in place before a font is made from it.
  if (!FillTextMetrics(font, slot, glyphIndex, metrics)) return nullptr;
  IFIMETRICS* ifi = FONTOBJ_pifi(font);
  const int32_t kind = GetEngineFontKind(font);
  TextFontRecord::Slot& entry = record.slots[slot];

  // 1. Substitution and the starting mode.
  bool substituted = slot < 16 ? entry.match != 0 : (slot == kSlotSubstituted || slot == 19);
  uint32_t mode = slot == kSlotSubstituted ? kModeDevice : kModeDownload;

  // 2. Angles and scales from the font transform.
  XFORMOBJ* xo = FONTOBJ_pxoGetXform(font);
  // The images of the vertical and the horizontal axis. A failing transform is replaced by the
  // identity; without one, the starting values already are.
  POINTL in[2] = {{0, 5760}, {5760, 0}};
  POINTL out[2] = {{0, 5760}, {5760, 0}};
  if (xo && !XFORMOBJ_bApplyXform(xo, 2, 2, in, out)) {
    out[0] = in[0];
    out[1] = in[1];
  }
  const POINTL u = out[0], v = out[1];
  const int32_t orientation = AngleFromVector(u.x, u.y);
  int32_t escapement = orientation;
  bool xMirror = false, yMirror = false;
  // Quarter turns are reduced to an escapement of 0 or 90 plus mirrored axes. A half turn gives u
  // = (0, -5760) and v = (-5760, 0): orientation 180, escapement 0 and both scales negative.
  if (u.y == 0) {
    escapement = 90;
    xMirror = v.y > 0;
    yMirror = u.x < 0;
  } else if (u.x == 0) {
    escapement = 0;
    xMirror = v.x < 0;
    yMirror = u.y < 0;
  }
  metrics.xScale = xMirror ? -metrics.xScale : metrics.xScale;
  metrics.yScale = yMirror ? -1.0f : 1.0f;
  const bool simItalic = font->flFontType & FO_SIM_ITALIC;
  const bool simBold = font->flFontType & FO_SIM_BOLD;
  FontStyleRecord& style = description.style;
  style.escapement = GAngle(RealOfInteger(escapement));
  style.orientation = GAngle(RealOfInteger(orientation));
  style.italic = simItalic ? 1 : metrics.italic;
  // Capped at 1000, the top of the weight scale.
  style.weight = static_cast<uint16_t>(simBold ? std::min(metrics.weight + 300, 1000) : metrics.weight);
  style.underline = metrics.underline;
  style.strikeOut = metrics.strikeOut;

  // 3. What the printer can do.
  bool listed = false;
  bool canRotate = Capability(127, 19, &listed);
  bool canScale = Capability(127, 20);
  bool canItalic = Capability(127, 11);
  bool canBold = Capability(127, 10);
  const bool forceBitmap = listed && Capability(127, 22);
  // A printer that lists nothing is taken to manage rotation, scaling, italic and bold, so missing
  // information does not force bitmaps.
  if (!listed) canRotate = canScale = canItalic = canBold = true;
  bool sizeRule = Capability(128, 21);
  if (!Capability(128, 7) || !Capability(128, 8) || !Capability(128, 9) || Capability(128, 23)) {
    style.flags |= kScaledTextFlag;
  }

  // 4. Uneven or mirrored scales the printer cannot make.
  if (!canScale && (!RealsEqual(metrics.xScale, metrics.yScale) || RealIsNegative(metrics.xScale) ||
                    RealIsNegative(metrics.yScale))) bitmap = true;
  // 5. Device fonts the job does not want.
  if (substituted && DeviceFontsSuppressed()) {
    substituted = false;
    mode = kModeDownload;
  } else if (substituted) {
    mode = kModeDevice;
  }
  // 6. Forced bitmaps.
  if ((entry.flags & 0x80) || (forceBitmap && !(mode & kModeDevice))) mode |= kModeBitmap;
  // 7. Glyph indices past a byte that the printer's format cannot take.
  bool universalListed = false;
  const bool universal = Capability(136, 0, &universalListed);
  // Applies only when the printer lists the capability and denies it; a printer that says nothing
  // keeps the TrueType font.
  if (glyphIndex && kind == 1 && !substituted && metrics.lastChar > 255 && universalListed && !universal) bitmap = true;
  // 8. What the printer cannot draw.
  if (!substituted) {
    if ((escapement != 0 && !canRotate) || (simItalic && !canItalic) || (simBold && !canBold) ||
        (mode & kModeBitmap)) {
      bitmap = true;
      // Decides whether step 10 runs at all. That matters because step 10 sets the bitmap choice
      // afresh and could take back the one made here.
      if (PostScriptLanguage()) sizeRule = IsWatermarkActive();
    }
    if (!sizeRule && escapement != 0 && (simBold || simItalic)) bitmap = true;
  }
  // 9. A vertical face.
  if (metrics.vertical) {
    bitmap = true;
    // Keeps the size rule from undoing the bitmap choice just made.
    sizeRule = false;
  }
  const bool symbol = ifi->jWinCharSet == SYMBOL_CHARSET;
  // 10. The size rule: small text as bitmaps.
  if (sizeRule && !metrics.vertical && !substituted) {
    // The limit is 10 or 50 points in device pixels: at 600 dots per inch, 600 x 10 / 72 = 83, so
    // text up to 83 pixels high becomes a bitmap.
    const int64_t limit = int64_t{metrics.yResolution} * (LargeBitmapSize() ? 50 : 10) / 72;
    // Replaces the earlier choice instead of adding to it: text above the limit goes back to
    // TrueType unless the font is a symbol font.
    bitmap = metrics.height <= limit || symbol;
  }
  // 11. Symbol fonts under right-to-left code pages.
  if (symbol && OperatingSystemVersion() == 4) {
    const uint32_t page = CheckedSymbolPage();
    // Placed after the size rule so that its choice stands.
    if (page == 1255 || page == 1256) bitmap = true;
  }

  // 12 and 13. The font.
  GFont* made = nullptr;
  // Raster fonts have no outlines to download, so they come here even when no step asked for a
  // bitmap. A substituted font whose match carries 0x40 goes the other way.
  if ((bitmap || kind == 0) && (!substituted || !(entry.flags & 0x40))) {
    if (kind == 1) mode = (mode | kModeDownload) & ~kModeDevice;
    style.flags |= mode;
    made = new (std::nothrow) GBitmapFont(description, this);
  } else {
    style.flags |= mode;
    made = new (std::nothrow) GTTFont(description, this);
    // Outlines the engine will not hand over cannot be downloaded. The flags are changed before
    // the second font is made, as it takes them from the same description.
    if (made && !(mode & kModeDevice) && !made->IsFontDataAvailable()) {
      delete made;
      style.flags = (style.flags & ~(kModeDevice | kModeBitmap)) | kModeDownload;
      made = new (std::nothrow) GBitmapFont(description, this);
    }
  }
  // A font without its record is of no use to the callers, so they get null as for a lack of
  // memory.
  if (made && !made->GetRecord()) {
    delete made;
    made = nullptr;
  }
  return made;
}

// ---------------------------------------------------------- string graphic

bool GRenderDevice::StringGlyphs(STROBJ* str, std::vector<GLYPHPOS>& store, const GLYPHPOS*& glyphs,
                                 ULONG& count) {
  store.clear();
  glyphs = str ? str->pgp : nullptr;
  count = str ? str->cGlyphs : 0;
  // When the engine gives the places directly the store stays empty, which is how
  // MakeTextStringGraphic tells the two cases apart.
  if (!str || glyphs) return str != nullptr;
  STROBJ_vEnumStart(str);
  for (;;) {
    ULONG n = 0;
    GLYPHPOS* batch = nullptr;
    const BOOL more = STROBJ_bEnum(str, &n, &batch);
    // Tested before the answer is used as a truth value, because DDI_ERROR is not zero and would
    // look like more to come.
    if (more == DDI_ERROR) return false;
    for (ULONG i = 0; batch && i < n && store.size() < count; ++i) store.push_back(batch[i]);
    // An empty batch ends the loop even when more is promised, so an enumeration that makes no
    // progress cannot run forever.
    if (!more || n == 0 || store.size() >= count) break;
  }
  // Points into the caller's vector, which must outlive the result and not grow after this.
  glyphs = store.data();
  count = static_cast<ULONG>(store.size());
  return true;
}

GTextStringGraphic* GRenderDevice::MakeTextStringGraphic(STROBJ* str, GFont* font, GGraphicBundle* bundle) {
  if (!str || !font || str->cGlyphs == 0) return nullptr;
  // 1. Glyph places.
  std::vector<GLYPHPOS> enumerated;
  const GLYPHPOS* glyphs = nullptr;
  ULONG n = 0;
  if (!StringGlyphs(str, enumerated, glyphs, n) || n == 0) return nullptr;
  n = std::min<ULONG>(n, GTextStringGraphic::kMaxLength);
  // Only enumerated places are moved: past the first band they are shifted by the top of the
  // strip. Places read straight from the string object are left alone.
  if (!enumerated.empty()) {
    if (GetGraphicsMode() == 2 && bands_ && bands_->GetBandIndex() > 0) {
      const int64_t offset = bands_->GetStripTop();
      if (offset != 0) {
        for (GLYPHPOS& g : enumerated) {
          g.ptl.y = static_cast<LONG>(std::clamp<int64_t>(g.ptl.y + offset, INT32_MIN, INT32_MAX));
        }
      }
    }
  }

  // 2 and 4. Codes and their kind.
  const uint32_t styleFlags = font->GetStyleFlags();
  const bool symbol = font->GetCharacterSet() == 3;
  // Glyph handles are sent instead of characters when the codes are already handles, when the font
  // prints as a bitmap, or when there are no characters to send.
  const bool handles = (str->flAccel & SO_GLYPHINDEX_TEXTOUT) || font->GetFontKind() < 2 || (styleFlags & 4) ||
                       (symbol && OperatingSystemVersion() == 4) || !str->pwszOrg;
  // From here on the block must either go to the graphic or be freed, as happens when the graphic
  // cannot be made.
  auto* codes = static_cast<uint16_t*>(GCodeBuffer::NewBlock(n, 2));
  if (!codes) return nullptr;
  int32_t codeKind;
  if (handles) {
    for (uint32_t i = 0; i < n; ++i) codes[i] = static_cast<uint16_t>(glyphs[i].hg);
    // The characters behind the glyphs, where the application gave them one
    // a glyph, for back ends that let the printer's text be read back.
    GFontImp* record = font->GetRecord();
    // A surrogate pair is two units for one character, so units and glyphs would no longer match
    // one to one; such strings record nothing.
    const bool characters = record && str->pwszOrg && !(str->flAccel & SO_GLYPHINDEX_TEXTOUT) &&
                            std::none_of(str->pwszOrg, str->pwszOrg + n, [](WCHAR c) { return c >= 0xD800 && c < 0xE000; });
    for (uint32_t i = 0; characters && i < n; ++i) {
      if (str->pwszOrg[i] >= 0x20) record->NoteGlyphCharacter(codes[i], str->pwszOrg[i]);
    }
    const bool first = (str->flAccel & SO_GLYPHINDEX_TEXTOUT) || font->GetFontKind() < 2 || (styleFlags & 4);
    codeKind = first && styleFlags != 2 ? 1 : (symbol ? 3 : 16);
  } else if (symbol) {
    // Symbol characters often lie in the private range at 0xF000; the mask brings 0xF041 back to
    // 0x0041.
    for (uint32_t i = 0; i < n; ++i) codes[i] = static_cast<uint16_t>(str->pwszOrg[i] & 0x0FFF);
    codeKind = 3;
  } else {
    for (uint32_t i = 0; i < n; ++i) codes[i] = static_cast<uint16_t>(str->pwszOrg[i]);
    codeKind = 16;
  }

  // 3. Places.
  std::vector<GShortPoint> points(n);
  const POINTL first = glyphs[0].ptl;
  for (uint32_t i = 0; i < n; ++i) {
    int64_t x = glyphs[i].ptl.x, y = glyphs[i].ptl.y;
    // With a fixed advance the glyphs' own places are ignored: for an increment of 20, glyph 3
    // stands 60 after the first, or 60 before it when the string is reversed.
    if (str->ulCharInc) {
      const int64_t step = int64_t{str->ulCharInc} * i * ((str->flAccel & SO_REVERSED) ? -1 : 1);
      x = first.x;
      y = first.y;
      ((str->flAccel & SO_HORIZONTAL) ? x : y) += step;
    } else if (str->flAccel & SO_HORIZONTAL) {
      // A horizontal string takes its baseline from the first glyph.
      y = first.y;
    } else if (str->flAccel & SO_VERTICAL) {
      x = first.x;
    }
    points[i] = GShortPoint(Clamp16(x), Clamp16(y));
  }
  // 5.
  auto* graphic = new (std::nothrow)
      GTextStringGraphic(font, codes, 1, codeKind, points.data(),
                         (str->flAccel & SO_FLAG_DEFAULT_PLACEMENT) ? 1 : 0, n, bundle);
  if (!graphic) GCodeBuffer::FreeBlock(codes);
  return graphic;
}

// ------------------------------------------------------------- text output

BOOL GRenderDevice::TextOut(STROBJ* str, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra, RECTL* opaque,
                            BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush, POINTL* brushOrigin, MIX mix) {
  // 1. Nothing to print on this page.
  if (CheckCallState(kCallDraw) != 0) return TRUE;
  // 2.
  OperatingSystemVersion();
  // 3.
  const int32_t kind = GetEngineFontKind(font);
  if (kind < 0 || !str) return FALSE;
  // 4.
  TextFontRecord* record = TextFontRecordOf(font);
  if (!record) return FALSE;
  const bool bitmap = kind == 1 && TrueTypeAsBitmap();
  // 5. The font of the slot, cached by the engine font's identity.
  const int32_t slot = SelectCharSetSlot(str, font, *record);
  GFont* textFont = nullptr;
  GFontCache* cache = GetFontCache();
  if (font->iUniq != 0 && cache) {
    // The shift leaves the low five bits clear. FindFontForEscape builds its key the same way, so
    // both find the same cached fonts.
    const uint64_t key = uint64_t{font->iUniq} << 5;
    textFont = dynamic_cast<GFont*>(cache->GetFontCopy(key, slot));
    if (!textFont) {
      if (GFont* made = MakeTextFont(font, str, slot, bitmap, *record)) {
        cache->PutFont(key, slot, made);
        // What was put in belongs to the cache, so this call works on a copy of its own, just as
        // on a hit.
        textFont = dynamic_cast<GFont*>(cache->GetFontCopy(key, slot));
      }
    }
  } else {
    // A font the engine does not number is made for this call alone.
    textFont = MakeTextFont(font, str, slot, bitmap, *record);
  }
  if (!textFont) return FALSE;
  // A cached font may still carry the engine object of an earlier call, so the current one is set
  // every time.
  textFont->SetProviderFontId(reinterpret_cast<GProviderFontId>(font));

  // 6 and 7. The string with the text bundle and its raster operation.
  GGraphicBundle* textBundle = MakeTextBundle(clip, fore);
  GTextStringGraphic* string = MakeTextStringGraphic(str, textFont, textBundle);
  if (!string) {
    // No graphic took over the font or the bundle, so both are still this call's to dispose of.
    delete textFont;
    if (textBundle) MPersistentObject::DeleteIfUnheld(textBundle);
    return FALSE;
  }
  // Holds the string until the text graphic takes it, so that the early return below does not leak
  // it.
  GCommandRef stringHeld(string);
  GPDLGenerator* backEnd = BackEnd(*this);
  auto rop = [&](uint32_t code) {
    return backEnd ? backEnd->MapBinaryRop(static_cast<uint16_t>(code)) : MixToRop(code);
  };
  if (textBundle) {
    // Two operations share 16 bits: the low byte comes from the low four bits of the mix, the high
    // byte from the fixed code 9.
    textBundle->SetRasterOperation(new GRasterOperation(
        static_cast<uint16_t>(rop(9) << 8 | rop(mix & 0x0F)), GRasterOperation::kMix));
  }

  auto* text = new (std::nothrow) GTextGraphic(nullptr);
  if (!text) return FALSE;
  GCommandRef textHeld(text);
  // 8. The opaque background.
  if (opaque) {
    // The engine may give the corners in either order; sorting them gives a box with left before
    // right and top before bottom.
    const GRect box(Clamp16(std::min(opaque->left, opaque->right)), Clamp16(std::min(opaque->top, opaque->bottom)),
                    Clamp16(std::max(opaque->left, opaque->right)), Clamp16(std::max(opaque->top, opaque->bottom)));
    if (GGraphicBundle* back =
            MakeDrawingBundle(clip, opaqueBrush, brushOrigin, nullptr, nullptr, nullptr, nullptr, kNoMix)) {
      back->SetRasterOperation(new GRasterOperation(0x00F0, GRasterOperation::kMix));
      text->Add(new GRectangleGraphic(box, back));
    }
  }
  // 9. The string, then the underline and strike-out rectangles.
  text->Add(stringHeld.Get());
  for (int i = 0; extra && i < GRenderDevice::kMaxExtraRectangles; ++i) {
    const RECTL& r = extra[i];
    // An all-zero rectangle ends the engine's list, and the fixed maximum bounds the walk when
    // that end is missing.
    if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) break;
    GGraphicBundle* bundle = MakeTextBundle(clip, fore);
    if (!bundle) continue;
    bundle->SetRasterOperation(new GRasterOperation(0x00FC, GRasterOperation::kMix));
    text->Add(new GRectangleGraphic(GRect(Clamp16(std::min(r.left, r.right)), Clamp16(std::min(r.top, r.bottom)),
                                          Clamp16(std::max(r.left, r.right)), Clamp16(std::max(r.top, r.bottom))),
                                    bundle));
  }
  // 10.
  const uint16_t code = SendCommand(textHeld.Release());
  if (code != 0) {
    SetLastErrorFromCode(code);
    SetJobState(kStateFailed);
    return DDI_ERROR;
  }
  return TRUE;
}

// ------------------------------------------------------------ font escapes

GFont* GRenderDevice::FindFontForEscape(FONTOBJ* font) {
  const int32_t kind = GetEngineFontKind(font);
  if (kind < 0) return nullptr;
  TextFontRecord* record = TextFontRecordOf(font);
  if (!record) return nullptr;
  GFontCache* cache = GetFontCache();
  const uint64_t key = uint64_t{font->iUniq} << 5;
  auto make = [&]() -> GFont* {
    GFontDescription description;
    description.providerFontId = reinterpret_cast<GProviderFontId>(font);
    if (!FillTextMetrics(font, kSlotAnySet, false, description.metrics)) return nullptr;
    // The style comes from the metrics alone; simulated bold and italic are added later, in
    // DeviceFontName.
    description.style.weight = description.metrics.weight;
    description.style.italic = description.metrics.italic;
    GFont* made = nullptr;
    if (kind == 1) {
      made = new (std::nothrow) GTTFont(description, this);
      if (made && !made->IsFontDataAvailable()) {
        delete made;
        made = nullptr;
      }
    }
    if (!made) made = new (std::nothrow) GBitmapFont(description, this);
    // A new font takes the cache's current generation as its number and moves the cache on, so the
    // next font gets another. GetFontName builds its name from this number.
    if (made && made->GetBackEndValue16() == 0 && cache) {
      made->SetBackEndValue16(cache->GetGeneration());
      cache->NextGeneration();
      made->SetBackEndValue32(0);
    }
    return made;
  };
  GFont* found = nullptr;
  if (font->iUniq != 0 && cache) {
    // Two places are searched before a font is made: the text fonts first, then the entry that
    // TextOut or an earlier escape left under slot 16.
    found = dynamic_cast<GFont*>(cache->GetCopy(GFontCache::kText, GFontCache::TextKey(key, kSlotAnySet)));
    if (!found) found = dynamic_cast<GFont*>(cache->GetFontCopy(key, kSlotAnySet));
    if (!found) {
      if (GFont* made = make()) {
        // Read before PutFont, after which the font belongs to the cache and its number is
        // cleared.
        const uint16_t number = made->GetBackEndValue16();
        cache->PutFont(key, kSlotAnySet, made);
        found = dynamic_cast<GFont*>(cache->GetFontCopy(key, kSlotAnySet));
        // The cache clears the back end's value when it takes a font in.
        if (found) found->SetBackEndValue16(number);
      }
    }
  } else {
    found = make();
  }
  if (found) found->SetProviderFontId(reinterpret_cast<GProviderFontId>(font));
  return found;
}

namespace {

// The back end's printer font for the escape's font, or null.
const char* DeviceFontName(GRenderDevice& device, FONTOBJ* font, GFont& found) {
  GPDLGenerator* backEnd = BackEnd(device);
  if (!backEnd || !found.GetMetrics()) return nullptr;
  FontMetricRecord metrics = *found.GetMetrics();
  const int32_t italic = (font->flFontType & FO_SIM_ITALIC) ? 1 : metrics.italic;
  int32_t weight = metrics.weight;
  // Simulated styles are added by the same rule as in MatchDeviceFont, so that both put the same
  // question to the back end.
  if ((font->flFontType & FO_SIM_BOLD) && weight < 401) weight += 300;
  void* result = nullptr;
  void* description = nullptr;
  const uint32_t answer = backEnd->FindDeviceFont(&metrics, 1, 0, &result, italic, weight, &description);
  return (answer & kMatch) ? static_cast<const char*>(result) : nullptr;
}

}  // namespace

ULONG GRenderDevice::GetFontName(FONTOBJ* font, ULONG, PVOID output, ULONG outSize) {
  char* out = static_cast<char*>(output);
  const size_t size = outSize;
  // The return value is 1 on every path; a caller learns that no font was found from the empty
  // string.
  if (!out || size == 0) return 1;
  out[0] = 0;
  std::unique_ptr<GFont> found(FindFontForEscape(font));
  if (!found) return 1;
  if (const char* name = DeviceFontName(*this, font, *found)) {
    std::snprintf(out, size, "%s", name);
  } else {
    // Number 7 gives F007000. The name is cut to the caller's buffer and still terminated.
    std::snprintf(out, size, "F%03d000", found->GetBackEndValue16());
  }
  return 1;
}

ULONG GRenderDevice::DownloadFace(FONTOBJ* font) {
  std::unique_ptr<GFont> found(FindFontForEscape(font));
  // A font the printer already has needs no download, and that counts as success.
  if (!found || DeviceFontName(*this, font, *found)) return 1;
  // A non-zero value marks a face that was already sent. It is set before the command is made, so
  // the font inside the command carries the mark too.
  if (found->GetBackEndValue32() != 0) return 1;
  found->SetBackEndValue32(1);
  // Read before the release below, after which the pointer is empty.
  const int32_t set = found->GetCharacterSet();
  auto* command = new (std::nothrow) GDownloadFace(found.release(), set);
  if (!command) return 1;
  const uint16_t code = SendCommand(command);
  if (code != 0) {
    SetLastErrorFromCode(code);
    SetJobState(kStateFailed);
    return static_cast<ULONG>(DDI_ERROR);
  }
  return 1;
}
