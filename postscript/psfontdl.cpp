// Font download of the PostScript back end: the download states and their
// names, printer memory, the three procedure sets, Type 3 fonts of glyph
// images, Type 1 fonts made from the TrueType outlines (eexec sections of
// encrypted charstrings) and Type 42 fonts carrying the TrueType data,
// whose glyph data is put into place glyph by glyph; font deletion, the
// face download and the font-support questions.
//
// Font data is untrusted: the TrueType reading is bounds-checked
// (psttdata.cpp), glyph images are read with their own row stride inside
// their buffer, and sizes are counted in 64 bits.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "config/devfont.h"
#include "jobstream/dlface.h"
#include "jobstream/font.h"
#include "jobstream/textstr.h"
#include "jobstream/ttftfile.h"
#include "persist/bytebuf.h"
#include "postscript/psprocs.h"
#include "postscript/pscript.h"
#include "postscript/psttdata.h"

namespace {

using Buffer = std::unique_ptr<GByteBuffer>;

// Nibble to digit, shared by the Type 3 image rows and the eexec sections.
constexpr char kHex[] = "0123456789ABCDEF";

// The lead bytes of every encrypted part.
constexpr uint8_t kLead[4] = {71, 36, 181, 202};

// The bytes of a Type 1 charstring number.
void PutNumber(std::vector<uint8_t>& out, int32_t v) {
  // One byte covers -107 to 107 as 32 to 246: 0 becomes 139, which is why .notdef spells its two
  // zeros as 139, 139.
  if (v >= -107 && v <= 107) {
    out.push_back(static_cast<uint8_t>(v + 139));
  } else if (v >= 108 && v <= 1131) {
    // Two bytes, the first from 247 to 250: 500 leaves 392, so 392 / 256 + 247 = 248 and the
    // remainder 136 are sent.
    out.push_back(static_cast<uint8_t>((v - 108) / 256 + 247));
    out.push_back(static_cast<uint8_t>((v - 108) % 256));
  } else if (v <= -108 && v >= -1131) {
    // The mirror of the positive range with first bytes 251 to 254: -500 gives 252, 136.
    out.push_back(static_cast<uint8_t>((-v - 108) / 256 + 251));
    out.push_back(static_cast<uint8_t>((-v - 108) % 256));
  } else {
    // The unsigned copy makes the shifts well defined for negative values. After the marker 255
    // come four bytes, highest first: 1132 goes out as 255, 0, 0, 4, 108.
    const auto u = static_cast<uint32_t>(v);
    out.push_back(255);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(u >> shift));
  }
}

// Charstring commands.
constexpr uint8_t kClosePath = 9;
constexpr uint8_t kHLineTo = 6;
constexpr uint8_t kHMoveTo = 22;
constexpr uint8_t kRLineTo = 5;
constexpr uint8_t kRMoveTo = 21;
constexpr uint8_t kRRCurveTo = 8;
constexpr uint8_t kVLineTo = 7;
constexpr uint8_t kVMoveTo = 4;
constexpr uint8_t kEndChar = 14;
constexpr uint8_t kEscape = 12;
// This is the same byte as kVLineTo. Only a kEscape pushed directly before it turns it into sbw,
// so Start emits the two together.
constexpr uint8_t kSbw = 7;

// Clamping to a million either way keeps the conversion to int32_t defined for huge coordinates,
// and keeps the difference of two rounded points, two million at most, far from overflow.
int32_t Round(KMDouble v) {
  if (v < -1.0e6) return -1000000;
  if (1.0e6 < v) return 1000000;
  return static_cast<int32_t>(KMLround(v));
}

// The charstring of contours, relative moves between rounded points.
class CharstringBuilder {
 public:
  // Appends to the caller's vector, which already holds the lead bytes. The vector must outlive
  // the builder, as only a reference is kept.
  explicit CharstringBuilder(std::vector<uint8_t>& out) : out_(out) {}
  // The operands of sbw are the side bearing's x and y, then the width's x and y; both y values
  // are 0 here. The command also sets the current point to the bearing point, so x_ and y_ must
  // start there: with bearing 50, a first point at (50, 700) becomes a vertical move of 700.
  void Start(int32_t sbx, int32_t advance) {
    PutNumber(out_, sbx);
    PutNumber(out_, 0);
    PutNumber(out_, advance);
    PutNumber(out_, 0);
    out_.push_back(kEscape);
    out_.push_back(kSbw);
    x_ = sbx;
    y_ = 0;
  }
  // Unlike LineTo, a move of zero length is still written (as 0 vmoveto), because each contour
  // must begin with a move even when it starts at the current point.
  void MoveTo(KMDouble x, KMDouble y) {
    // The absolute position is rounded first and the delta taken from the last rounded position.
    // Rounding errors therefore never add up along a contour, as they would if the deltas
    // themselves were rounded.
    const int32_t dx = Round(x) - x_, dy = Round(y) - y_;
    if (dx == 0) {
      PutNumber(out_, dy);
      out_.push_back(kVMoveTo);
    } else if (dy == 0) {
      PutNumber(out_, dx);
      out_.push_back(kHMoveTo);
    } else {
      PutNumber(out_, dx);
      PutNumber(out_, dy);
      out_.push_back(kRMoveTo);
    }
    x_ += dx;
    y_ += dy;
  }
  void LineTo(KMDouble x, KMDouble y) {
    const int32_t dx = Round(x) - x_, dy = Round(y) - y_;
    // Points that round to the same spot add nothing to the path, so no command is spent on them.
    if (dx == 0 && dy == 0) return;
    if (dx == 0) {
      PutNumber(out_, dy);
      out_.push_back(kVLineTo);
    } else if (dy == 0) {
      PutNumber(out_, dx);
      out_.push_back(kHLineTo);
    } else {
      PutNumber(out_, dx);
      PutNumber(out_, dy);
      out_.push_back(kRLineTo);
    }
    x_ += dx;
    y_ += dy;
  }
  // A quadratic piece from the current point as a cubic one.
  void QuadTo(KMDouble sx, KMDouble sy, KMDouble cx, KMDouble cy, KMDouble ex, KMDouble ey) {
    // The cubic's control points lie two thirds of the way from each end to the quadratic's
    // control point. For x with start 0, control 90 and end 120, they are 180 / 3 = 60 and (180 +
    // 120) / 3 = 100, and the deltas written are 60, 40 and 20.
    const int32_t x1 = Round((2 * cx + sx) / 3), y1 = Round((2 * cy + sy) / 3);
    const int32_t x2 = Round((2 * cx + ex) / 3), y2 = Round((2 * cy + ey) / 3);
    const int32_t x3 = Round(ex), y3 = Round(ey);
    // rrcurveto wants each point relative to the one before. The first delta is taken from the
    // rounded current point, not from sx and sy, so the six numbers add up to exactly the rounded
    // end point.
    for (const int32_t v : {x1 - x_, y1 - y_, x2 - x1, y2 - y1, x3 - x2, y3 - y2}) PutNumber(out_, v);
    out_.push_back(kRRCurveTo);
    x_ = x3;
    y_ = y3;
  }
  // x_ and y_ stay as they are: closepath in a Type 1 charstring does not move the current point,
  // so the next contour's move counts from the last point drawn, not from the contour's start.
  void Close() { out_.push_back(kClosePath); }
  void End() { out_.push_back(kEndChar); }

 private:
  std::vector<uint8_t>& out_;
  int32_t x_ = 0;
  int32_t y_ = 0;
};

// Turns one TrueType contour into a move, lines and curves, and a close. The points are first
// normalised so that no two off-curve points are neighbours; the walk relies on this.
void WriteContour(CharstringBuilder& b, const GPSTrueType::Contour& c) {
  const size_t n = c.size();
  if (n == 0) return;
  // The implied on-curve points between two off-curve ones made plain,
  // then the walk started at an on-curve point.
  std::vector<GPSTrueType::Point> pts;
  // At most one implied point follows each original one.
  pts.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    const GPSTrueType::Point& p = c[i];
    // The index wraps, so the last point is also paired with the first and an implied point across
    // the seam is not lost.
    const GPSTrueType::Point& q = c[(i + 1) % n];
    pts.push_back(p);
    // Off-curve neighbours at (100, 0) and (100, 100) get an on-curve point at (100, 50) between
    // them.
    if (!p.on && !q.on) pts.push_back(GPSTrueType::Point{(p.x + q.x) / 2, (p.y + q.y) / 2, true});
  }
  // A contour made only of off-curve points has its implied midpoints by now, so it too has an
  // on-curve point to start from.
  const auto first = std::find_if(pts.begin(), pts.end(), [](const GPSTrueType::Point& p) { return p.on; });
  if (first == pts.end()) return;
  std::rotate(pts.begin(), first, pts.end());
  const size_t m = pts.size();
  b.MoveTo(pts[0].x, pts[0].y);
  // The exact start of the next piece, kept apart from the builder's rounded position so that the
  // control points are computed from unrounded values.
  KMDouble px = pts[0].x, py = pts[0].y;
  for (size_t i = 1; i < m;) {
    if (pts[i].on) {
      b.LineTo(pts[i].x, pts[i].y);
      px = pts[i].x;
      py = pts[i].y;
      ++i;
      continue;
    }
    // An off-curve point is always followed by an on-curve one, which ends the curve, so the walk
    // steps over both. If the off-curve point is the last, the modulo makes the curve end at
    // pts[0]; if the last point is on the curve, closepath draws the final line.
    const GPSTrueType::Point& end = pts[(i + 1) % m];
    b.QuadTo(px, py, pts[i].x, pts[i].y, end.x, end.y);
    px = end.x;
    py = end.y;
    i += 2;
  }
  b.Close();
}

}  // namespace

// ------------------------------------------------------------------ output

uint16_t GPostScript::Print(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // A formatting error or an empty result writes nothing and counts as 0 bytes.
  if (n <= 0) return 0;
  // vsnprintf answers the length the full text would have had. Text over 511 characters is cut,
  // and the result is what was really written, since callers add it to a font's size.
  const uint32_t length = std::min<uint32_t>(static_cast<uint32_t>(n), sizeof text - 1);
  writer_->WriteBytes(text, length);
  return static_cast<uint16_t>(length);
}

// Evicts fonts one at a time until enough memory is free, reading the free amount again after
// each. The loop also ends when EvictOne answers 0, so memory may still be short on return and the
// callers send all the same.
void GPostScript::MakeRoom(uint64_t bytes, const GFontDownloadState* sending) {
  // The previous mark is put back at the end, so a call made while another font's download is
  // marked does not remove that font's protection.
  const GFontDownloadState* before = fontList_.GetInDownload();
  fontList_.SetInDownload(sending);
  while (PrinterMemory().GetFree() < bytes) {
    if (fontList_.EvictOne() == 0) break;
  }
  fontList_.SetInDownload(before);
}

uint32_t GPostScript::NextFontIndex() {
  // Names made by the counter never meet those a face download took.
  do {
    // The counter is raised before it is tested, so after a reset to 0 the first index tried is 1.
    ++fontCounter_;
  } while (faceIndexes_.count(fontCounter_) != 0 || subFonts_.IsUsed(fontCounter_));
  return fontCounter_;
}

// Keeps one parsed font, keyed by the address of its record. Asking for a different font replaces
// the object, so a pointer from here must not be used after a call for another font. A font that
// fails to parse is remembered as well: it answers null again without being parsed anew.
GPSTrueType* GPostScript::TrueTypeOf(GFont* font) {
  const void* record = font ? static_cast<const void*>(font->GetRecord()) : nullptr;
  if (!record) return nullptr;
  if (!trueType_ || trueTypeFont_ != record) {
    trueType_ = std::make_unique<GPSTrueType>(font);
    trueTypeFont_ = record;
  }
  return trueType_->Ok() ? trueType_.get() : nullptr;
}

void GPostScript::WriteType1Procedures() {
  // The flag lets the procedure set go out once, however many sub-fonts ask for it; the Type 3 and
  // Type 42 sets work alike.
  if (type1Written_) return;
  type1Written_ = 1;
  writer_->WriteString(PSType1Procedures().c_str());
}

void GPostScript::WriteType3Procedures() {
  if (type3Written_) return;
  type3Written_ = 1;
  writer_->WriteString(PSType3Procedures().c_str());
}

void GPostScript::WriteType42Procedures() {
  if (type42Written_) return;
  type42Written_ = 1;
  writer_->WriteString(PSType42Procedures().c_str());
}

// ------------------------------------------------------------------ states

GPostScriptFontStateRef* GPostScript::CreateDownloadState(GFont* font, int32_t encoding) {
  if (!font || !font->GetMetrics()) return nullptr;
  const int32_t kinds = font->GetFontKind();
  // Bit 2 of the kind stands for TrueType and bit 1 for bitmap. A font with both is sent as
  // TrueType, unless forcedDownload_ turns every font into a bitmap one.
  const bool trueType = (kinds & 2) != 0 && !forcedDownload_;
  const bool bitmap = (kinds & 1) != 0 || forcedDownload_;
  if (!trueType && !bitmap) return nullptr;
  // The first state of a run restarts the numbering.
  if (!fontsStarted_) {
    fontCounter_ = 0;
    fontsStarted_ = 1;
  }
  if (trueType && downloadChoice_ == kChooseType1) downloadChoice_ = kChooseType1Made;
  auto* ref = new GPostScriptFontStateRef(this);
  char name[24];
  // The name begins with the index, as in 12TT or 12BM followed by the face name. The letters end
  // the number, so a face name that itself starts with a digit cannot change the index read back
  // from it.
  std::snprintf(name, sizeof name, "%u%s", NextFontIndex(), trueType ? "TT" : "BM");
  ref->SetName(RWCString(name) + font->GetFaceName());
  ref->SetKind(trueType ? (downloadChoice_ == kChooseType42 ? GPostScriptFontState::kType42
                                                            : GPostScriptFontState::kType1)
                        : GPostScriptFontState::kType3);
  ref->State()->SetEncoding(encoding);
  ref->State()->SetSavedValue(font->GetUnitsPerEm());
  // Must come after SetName, since the index is parsed from the name.
  ref->AssignIndex();
  delete font->TakeDownloadState();
  font->SetDownloadState(ref);
  // The font keeps the reference that is returned; the list gets a clone of its own onto the same
  // state, so glyphs noted through either are seen by both.
  fontList_.Append(*font->GetMetrics(), *font->GetStyle(), ref->Clone());
  return ref;
}

void GPostScript::DeleteFont(uint32_t index, int32_t kind) {
  // A font sent again is a new dictionary: it must be told its codes'
  // characters again, or text drawn by glyph index reads back as the
  // indices.
  namedCodes_.erase(namedCodes_.lower_bound({index, 0u}), namedCodes_.lower_bound({index + 1, 0u}));
  // Release drops the index's record before it visits the sub-fonts, so by the time these lines
  // are written the sub-fonts already count as undefined, and the next download defines them
  // again.
  subFonts_.Release(index, [&](uint32_t s) {
    // Each kind is undone with the operators of its own procedure set. The doubled percent sign
    // prints as one, which makes the words after it a PostScript comment up to the line end.
    if (kind == GPostScriptFontState::kType3) {
      Print("%u %u 100 100 DefineNewFont /F%03u%03u /DDL%03u%03u t3mF %%Font Delete \r\n\r\n", index, s, index, s,
            index, s);
    } else if (kind == GPostScriptFontState::kType42) {
      Print("/F%03u%03u t42newfontname t42mF %%Font Delete \r\n\r\n", index, s);
    } else {
      Print("/F%03u%03u /DDL%03u%03u t1mF %%Font Delete \r\n\r\n", index, s, index, s);
    }
  });
}

// ------------------------------------------------------------------ Type 3

uint32_t GPostScript::CharacterOf(GFont* font, uint32_t index, int32_t encoding, uint16_t code) {
  // Control codes and surrogates give 0, which NameCharacter takes as having no character to tell.
  if (encoding == GTextString::kUnicode) return code >= 0x20 && (code < 0xD800 || code >= 0xE000) ? code : 0;
  if (encoding != GTextString::kGlyphIndices || !font) return 0;
  // A character noted for the glyph in the font's record wins over the reversed map, which can
  // only guess the lowest one.
  if (const GFontImp* record = font->GetRecord()) {
    if (const uint32_t noted = record->GlyphCharacter(code)) return noted;
  }
  // Glyph indices: the font's own map read backwards once, the lowest
  // character of a glyph winning. Only the glyphs it maps are kept: a
  // table of every glyph number (128 KB) a font, kept to the job's end,
  // grew by megabytes over a long document of many fonts.
  auto [at, made] = glyphCharacters_.try_emplace(index);
  // The table is kept by font index, so index must be the one that belongs to font; it is built
  // only when the entry was just made.
  std::vector<std::pair<uint16_t, uint16_t>>& characters = at->second;
  if (made) {
    for (uint32_t c = 0x20; c <= 0xFFFD; ++c) {
      if (c >= 0xD800 && c < 0xE000) continue;
      const uint32_t glyph = font->GetGlyphIndex(c, GTextString::kUnicode);
      if (glyph != 0 && glyph <= 0xFFFF) characters.emplace_back(static_cast<uint16_t>(glyph), static_cast<uint16_t>(c));
    }
    // Sorting by glyph and then by character puts the lowest character of a glyph first, and
    // unique keeps the first. If glyph 3 is reached from 0x20 and 0xA0, the pair (3, 0x20) stays.
    std::sort(characters.begin(), characters.end());
    characters.erase(std::unique(characters.begin(), characters.end(),
                                 [](const auto& a, const auto& b) { return a.first == b.first; }),
                     characters.end());
    characters.shrink_to_fit();
  }
  // The pair {code, 0} sorts before any stored pair of that glyph, as stored characters start at
  // 0x20, so the search lands on the glyph's entry or on a later glyph.
  const auto found = std::lower_bound(characters.begin(), characters.end(), std::pair<uint16_t, uint16_t>{code, 0});
  return found != characters.end() && found->first == code ? found->second : 0;
}

void GPostScript::NameCharacter(uint32_t index, uint16_t code, uint32_t character, const char* format) {
  // A character of 0 returns before the code is recorded, so a later call that does know the
  // character can still name it. Otherwise each code of an index is named once, until DeleteFont
  // forgets it.
  if (character == 0 || !namedCodes_.emplace(index, code).second) return;
  char name[16];
  // The format must spell the glyph name as the sub-font does: hexadecimal for Type 3 and Type 1,
  // decimal for Type 42. Code 0x0141 belongs to sub-font 1 and is G41 in the first form, G65 in
  // the second.
  std::snprintf(name, sizeof name, format, code & 0xFFu);
  // A Latin ligature reads back as its letters, as a document's own
  // character map gives them, so that the words it is in are found.
  static constexpr const char* kLigatures[] = {"00660066", "00660069", "0066006C", "006600660069",
                                                "00660066006C", "017F0074", "00730074"};
  // The table follows the order of U+FB00 to U+FB06: U+FB03 takes entry 3, the letters f, f, i.
  if (character >= 0xFB00 && character <= 0xFB06) {
    Print("/DDL%03u%03u /%s <%s> Gu\r\n", index, static_cast<uint32_t>(code >> 8), name,
          kLigatures[character - 0xFB00]);
    return;
  }
  Print("/DDL%03u%03u /%s <%04X> Gu\r\n", index, static_cast<uint32_t>(code >> 8), name, character);
}

// Defines an empty sub-font; its glyphs are added by WriteType3Glyph. Calling it for each glyph is
// cheap, as it returns once the sub-font is defined.
void GPostScript::DownloadType3Font(GFont* font, uint32_t sub) {
  GPostScriptFontStateRef* state = GPostScriptFontStateRef::Of(font);
  if (!state || sub > 255) return;
  WriteType3Procedures();
  const uint32_t index = state->State()->GetIndex();
  if (subFonts_.IsDefined(index, sub)) return;
  subFonts_.Define(index, sub);
  const int32_t height = std::max<int32_t>(font->GetHeight(), 1);
  // Index 12 and sub-font 1 give the names /F012001 and /DDL012001.
  const uint32_t n = Print("%u %u %d %d DefineNewFont /F%03u%03u /DDL%03u%03u t3mF \r\n\r\n", index, sub, height,
                           height, index, sub, index, sub);
  state->AddSize(n);
  state->SetUseStamp(useStamp_);
}

uint32_t GPostScript::WriteType3Glyph(uint32_t index, uint16_t code, uint16_t glyph, GFont* font, const char* op,
                                      uint32_t sub) {
  GGlyphRect box;
  GByteBuffer* image = nullptr;
  font->GetGlyphBitmap(glyph, 1, box, &image);
  // Owns the image from here on, so it is freed on both ways out.
  const Buffer hold(image);
  const uint32_t low = code & 0xFF;
  const uint32_t length = LengthOf(image);
  const uint32_t width = box.width > 0 ? static_cast<uint32_t>(box.width) : 0;
  const uint32_t rows = box.height > 0 ? static_cast<uint32_t>(box.height) : 0;
  // Rows are padded to 32 bits in the image; only their bytes go.
  const uint64_t stride = (uint64_t{width} + 31) / 32 * 4;
  // The image's stride and the bytes sent differ: a width of 33 has a stride of 8 bytes, of which
  // 5 are sent.
  const uint32_t rowBytes = (width + 7) / 8;
  // Guards each read of the image below: the buffer must hold all padded rows. The bytes sent must
  // also fit a PostScript string, which ends at 65535.
  const bool usable = width > 0 && rows > 0 && stride * rows <= length && uint64_t{rowBytes} * rows <= 65535;
  int16_t advance = 0;
  if (font->GetCharWidths(glyph, glyph, &advance) == 0) {
    // No width known: the glyph ends where its ink does (its image is
    // padded to 32 bits), so that a text extractor sees the gap after it.
    uint32_t inked = 0;
    for (uint32_t r = 0; usable && r < rows; ++r) {
      const uint8_t* row = image->GetData() + stride * r;
      // Each row is scanned from the right and only down to the widest ink found so far, so inked
      // ends as the rightmost inked column of all rows.
      for (uint32_t x = width; x > inked; --x) {
        if (row[(x - 1) / 8] & (0x80 >> ((x - 1) % 8))) {
          inked = x;
          break;
        }
      }
    }
    // With the box starting at 2 and ink up to column 9, the advance is 11. The clamp keeps a
    // negative or huge sum within int16_t.
    advance = static_cast<int16_t>(std::clamp<int64_t>(int64_t{box.x} + inked, 0, INT16_MAX));
  }
  // Remembered under font index and code so that Type3Advances can give the same widths the
  // printer was told.
  type3Advances_[index << 16 | code] = advance;
  // A glyph without a usable image is still sent, with zero width and height and no rows, so its
  // code exists and moves by its advance.
  if (!usable) {
    return Print("[%u %u %d 0 %d %d %d %d %u] %s \r\n\r\n", index, low, advance, box.x, -box.y, 0, 0, sub, op);
  }
  uint32_t n = Print("[%u %u %d 0 %d %d %u %u %u] %s\r\n", index, low, advance, box.x, -box.y, width, rows, sub, op);
  // One row of two digits a byte plus the line end, reused for each row.
  std::vector<char> line(2 * size_t{rowBytes} + 2);
  const uint8_t* data = image->GetData();
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* row = data + stride * r;
    for (uint32_t i = 0; i < rowBytes; ++i) {
      line[2 * i] = kHex[row[i] >> 4];
      line[2 * i + 1] = kHex[row[i] & 15];
    }
    line[2 * rowBytes] = '\r';
    line[2 * rowBytes + 1] = '\n';
    writer_->WriteBytes(line.data(), static_cast<uint32_t>(line.size()));
    n += static_cast<uint32_t>(line.size());
  }
  writer_->WriteString("\r\n");
  return n + 2;
}

// Answers one advance for each code, or an empty vector as soon as one code has not been sent; a
// caller never gets a partial list.
std::vector<int16_t> GPostScript::Type3Advances(GPostScriptFontStateRef* state, const GTextString& codes) const {
  std::vector<int16_t> advances;
  const uint32_t index = state->State()->GetIndex();
  for (uint32_t i = 0; i < codes.GetLength(); ++i) {
    const auto found = type3Advances_.find(index << 16 | codes.GetCharAt(i));
    if (found == type3Advances_.end()) return {};
    advances.push_back(found->second);
  }
  return advances;
}

// Sends the glyphs of a text that the printer lacks. source and codes run in parallel: source says
// which glyph to draw, codes under which font code it is stored. The limit and the memory are
// settled first, then the glyphs are written.
void GPostScript::DownloadType3Glyphs(GFont* font, const GTextString& source, const GTextString& codes) {
  GPostScriptFontStateRef* state = GPostScriptFontStateRef::Of(font);
  if (!state) return;
  const uint32_t length = std::min(source.GetLength(), codes.GetLength());
  uint32_t count = 0;
  // A new code that occurs twice counts twice, so this is an upper limit; the sending loop skips
  // the repeat because the code is noted by then.
  for (uint32_t i = 0; i < length; ++i) count += state->HasCode(codes.GetCharAt(i)) ? 0 : 1;
  if (count == 0) return;
  if (uint64_t{static_cast<uint16_t>(state->GetGlyphCount())} + count > GPostScriptFontState::kGlyphLimit) {
    // Unloading forgets the sub-fonts and glyphs, so the loop below defines the sub-fonts anew
    // through DownloadType3Font.
    state->Unload();
  }
  const uint64_t height = static_cast<uint64_t>(std::max<int32_t>(font->GetHeight(), 0));
  // Estimates each glyph as a square bitmap of the font's height: 100 * (100 / 8) = 1200 bytes at
  // height 100. Passing the state keeps this font itself from being evicted.
  MakeRoom(height * (height / 8) * count, state->State());
  const uint32_t index = state->State()->GetIndex();
  uint64_t total = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const uint16_t code = codes.GetCharAt(i);
    if (state->HasCode(code)) continue;
    DownloadType3Font(font, code >> 8);
    total += WriteType3Glyph(index, code, source.GetCharAt(i), font, "AddImg", code >> 8);
    NameCharacter(index, code, CharacterOf(font, index, source.GetEncoding(), source.GetCharAt(i)), "G%02X");
    state->AddCode(code);
    state->AddGlyphCount(1);
  }
  state->AddSize(static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)));
  state->SetUseStamp(useStamp_);
}

// ------------------------------------------------------------------ Type 1

void GPostScript::EncryptType1(uint8_t* data, uint32_t length, uint16_t key) {
  // The key for each byte depends on the cipher byte before it, so the data must be encrypted in
  // order and as a whole. Under key 55665 the lead byte 71 is combined with 217 and becomes 158.
  uint16_t r = key;
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t cipher = static_cast<uint8_t>(data[i] ^ (r >> 8));
    // The unsigned constants matter: the product can pass the range of int, and only its low 16
    // bits are wanted.
    r = static_cast<uint16_t>((cipher + r) * 52845u + 22719u);
    data[i] = cipher;
  }
}

// Encrypts plain in place, so the caller's vector holds cipher text afterwards and must be cleared
// or refilled before it is used for another section.
void GPostScript::WriteEexec(std::vector<uint8_t>& plain) {
  EncryptType1(plain.data(), static_cast<uint32_t>(plain.size()), 55665);
  char line[66];
  size_t used = 0;
  for (const uint8_t b : plain) {
    line[used++] = kHex[b >> 4];
    line[used++] = kHex[b & 15];
    // A line carries 64 digits, that is 32 bytes; the two places left in the buffer are for the
    // line end.
    if (used == 64) {
      line[used++] = '\r';
      line[used++] = '\n';
      writer_->WriteBytes(line, static_cast<uint32_t>(used));
      used = 0;
    }
  }
  if (used > 0) {
    line[used++] = '\r';
    line[used++] = '\n';
    writer_->WriteBytes(line, static_cast<uint32_t>(used));
  }
  // The customary 512 zeros after an eexec section. Once closefile has run, zeros not yet consumed
  // are read as plain numbers, and cleartomark removes them down to the mark that the encrypted
  // text set.
  for (int i = 0; i < 8; ++i) {
    writer_->WriteString("0000000000000000000000000000000000000000000000000000000000000000\r\n");
  }
  writer_->WriteString("cleartomark\r\n");
}

namespace {

void Append(std::vector<uint8_t>& out, const char* text) { out.insert(out.end(), text, text + std::strlen(text)); }

}  // namespace

// Defines a sub-font that has only .notdef; DownloadType1Glyphs later opens its CharStrings
// dictionary and adds the outlines.
void GPostScript::DownloadType1Font(GFont* font, uint32_t sub) {
  GPostScriptFontStateRef* state = GPostScriptFontStateRef::Of(font);
  if (!state || sub > 255) return;
  WriteType1Procedures();
  const uint32_t index = state->State()->GetIndex();
  if (subFonts_.IsDefined(index, sub)) return;
  subFonts_.Define(index, sub);
  std::vector<uint8_t> plain(kLead, kLead + 4);
  Append(plain, "dup/Private 8 dict dup begin/RD{string currentfile exch readstring pop}def/ND{\r\n");
  Append(plain, "def}def/NP{put}def/BlueValues[-250 0 2200 2200]def/MinFeature{16 16}def\r\n");
  Append(plain, "/password 5839 def/Subrs 43 array def 2 index/CharStrings 256 dict dup begin\r\n");
  // .notdef: no outline, no width.
  std::vector<uint8_t> notdef(kLead, kLead + 4);
  // Two zeros, hsbw (13) and endchar (14). With the four lead bytes this makes the 8 bytes
  // announced to RD below, so the two must change together.
  for (const uint8_t b : {139, 139, 13, 14}) notdef.push_back(b);
  // Charstrings are encrypted by themselves under key 4330, then once more with the section around
  // them.
  EncryptType1(notdef.data(), static_cast<uint32_t>(notdef.size()), 4330);
  Append(plain, "/.notdef 8 RD ");
  plain.insert(plain.end(), notdef.begin(), notdef.end());
  Append(plain, " ND end end put put dup/FontName get exch definefont pop mark currentfile\r\n");
  Append(plain, "closefile ");
  MakeRoom(2 * uint64_t{plain.size()} + 768, state->State());
  const GPSTrueType* tt = TrueTypeOf(font);
  const uint32_t units = tt ? tt->UnitsPerEm() : std::max<uint32_t>(font->GetUnitsPerEm(), 16);
  uint64_t n = Print("\r\n\r\n%u %u %u DefineNewType1Font\r\n", units, sub, index);
  // The size of what WriteEexec sends: two digits a byte, a line end after each 32 bytes, eight
  // zero lines of 66 characters and 13 for cleartomark with its line end.
  n += 2 * plain.size() + plain.size() / 32 * 2 + 8 * 66 + 13;
  WriteEexec(plain);
  n += Print("/F%03u%03u /DDL%03u%03u t1mF \r\n", index, sub, index, sub);
  state->AddSize(static_cast<uint32_t>(n));
  state->SetUseStamp(useStamp_);
}

// An empty result means there is no outline to send. A glyph whose outline succeeds with no
// contours still gets a charstring, with its bearing, advance and endchar, so it moves the pen.
std::vector<uint8_t> GPostScript::ConvertGlyphToType1(GFont* font, uint32_t glyph) {
  std::vector<uint8_t> out;
  GPSTrueType* tt = TrueTypeOf(font);
  if (!tt) return out;
  std::vector<GPSTrueType::Contour> contours;
  if (!tt->Outline(font, glyph, contours)) return out;
  out.assign(kLead, kLead + 4);
  CharstringBuilder b(out);
  b.Start(tt->LeftBearing(glyph), tt->Advance(glyph));
  for (const auto& c : contours) WriteContour(b, c);
  b.End();
  EncryptType1(out.data(), static_cast<uint32_t>(out.size()), 4330);
  return out;
}

void GPostScript::DownloadType1Glyphs(GFont* font, const GTextString& source, const GTextString& codes) {
  GPostScriptFontStateRef* state = GPostScriptFontStateRef::Of(font);
  if (!state) return;
  const uint32_t length = std::min(source.GetLength(), codes.GetLength());
  // The codes to send, by sub-font.
  struct Want {
    uint16_t code;
    uint16_t source;
  };
  std::vector<Want> wanted;
  for (uint32_t i = 0; i < length; ++i) {
    const uint16_t code = codes.GetCharAt(i);
    if (state->HasCode(code)) continue;
    // Codes are noted in the state only while they are written, so repeats within this text must
    // be caught here.
    if (std::any_of(wanted.begin(), wanted.end(), [&](const Want& w) { return w.code == code; })) continue;
    wanted.push_back(Want{code, source.GetCharAt(i)});
  }
  if (wanted.empty()) return;
  if (uint64_t{static_cast<uint16_t>(state->GetGlyphCount())} + wanted.size() > GPostScriptFontState::kGlyphLimit) {
    state->Unload();
  }
  // Brings the codes of a sub-font together, so that its section need not be reopened for each
  // change; the stable sort keeps the text's order within a sub-font.
  std::stable_sort(wanted.begin(), wanted.end(), [](const Want& a, const Want& b) { return (a.code >> 8) < (b.code >> 8); });
  const uint32_t index = state->State()->GetIndex();
  const int32_t encoding = source.GetEncoding();
  uint64_t total = 0;
  std::vector<uint8_t> plain;
  // No sub-font has number 256, so the first code always opens a section.
  uint32_t openSub = 256;
  const auto close = [&] {
    // Nothing is open before the first code, so the first call writes nothing.
    if (plain.empty()) return;
    Append(plain, "end end mark currentfile closefile ");
    total += Print("currentfile eexec\r\n") + 2 * plain.size() + 8 * 66 + 13;
    WriteEexec(plain);
    plain.clear();
  };
  const auto open = [&](uint32_t sub) {
    plain.assign(kLead, kLead + 4);
    char text[96];
    // Leaves Private and CharStrings on the dictionary stack, where RD and ND are found and the
    // glyphs land; the two ends written by close take them off again.
    std::snprintf(text, sizeof text, "/DDL%03u%03u findfont dup /Private get begin /CharStrings get begin", index,
                  sub);
    Append(plain, text);
    openSub = sub;
  };
  for (const Want& w : wanted) {
    const uint32_t sub = w.code >> 8;
    if (sub != openSub || plain.size() > kType1Section) {
      // The open section must be finished first, because DownloadType1Font may write clear text
      // and a section of its own. A section that has grown too long is split here, between glyphs,
      // never inside a charstring.
      close();
      DownloadType1Font(font, sub);
      open(sub);
    }
    const uint32_t glyph = encoding == GTextString::kGlyphIndices ? w.source : font->GetGlyphIndex(w.source, encoding);
    // The code is noted before the conversion, so a glyph without an outline is not tried again
    // with each text.
    state->AddCode(w.code);
    state->AddGlyphCount(1);
    const std::vector<uint8_t> charstring = ConvertGlyphToType1(font, glyph);
    if (charstring.empty()) continue;
    char text[32];
    // The length includes the four lead bytes, and exactly one space must follow RD, since the
    // binary data is read from the very next byte.
    std::snprintf(text, sizeof text, "/G%02X %u RD ", w.code & 0xFFu, static_cast<uint32_t>(charstring.size()));
    Append(plain, text);
    plain.insert(plain.end(), charstring.begin(), charstring.end());
    Append(plain, " ND ");
  }
  close();
  // The characters, outside the encrypted sections.
  for (const Want& w : wanted) {
    if (subFonts_.IsDefined(index, w.code >> 8)) {
      NameCharacter(index, w.code, CharacterOf(font, index, encoding, w.source), "G%02X");
    }
  }
  state->AddSize(static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)));
  state->SetUseStamp(useStamp_);
}

// ----------------------------------------------------------------- Type 42

namespace {

// The glyph of a code of the sub-font: glyph indices stand for
// themselves, other codes go through the font's cmap.
uint32_t Type42Glyph(GFont* font, uint32_t code, int32_t encoding, uint32_t glyphs) {
  // A glyph number outside the font falls back to 0, so callers can use the result without a range
  // check.
  if (encoding == GTextString::kGlyphIndices) return code < glyphs ? code : 0;
  const uint32_t glyph = font->GetGlyphIndex(code, encoding);
  return glyph < glyphs ? glyph : 0;
}

}  // namespace

// Sends one sub-font as a Type 42 font. With complete set, all glyph data goes along; otherwise
// glyf is sent as empty strings of the right lengths, which WriteType42Glyph fills as glyphs are
// needed.
void GPostScript::DownloadType42Font(GFont* font, uint32_t sub, bool complete, int32_t encoding) {
  GPostScriptFontStateRef* state = GPostScriptFontStateRef::Of(font);
  if (!state || sub > 255) return;
  if (!(complete && rawMode_)) WriteType42Procedures();
  const uint32_t index = state->State()->GetIndex();
  if (subFonts_.IsDefined(index, sub)) return;
  GPSTrueType* tt = TrueTypeOf(font);
  if (!tt) return;
  const std::vector<uint32_t>& pieces = tt->GlyfPieces();
  // Returns before Define, so the sub-font stays undefined and DownloadType42Glyphs, which checks
  // this, writes no glyphs into it.
  if (pieces.empty()) return;
  subFonts_.Define(index, sub);
  // 1. The sub-font's codes and their glyphs.
  const int32_t lookup = complete || font->GetCharacterSet() == GTextString::kUnicode ? GTextString::kUnicode
                                                                                        : encoding;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  // Control codes are left out of sub-font 0, but glyph indices below 32 are ordinary glyphs and
  // are kept.
  for (uint32_t low = sub == 0 && lookup != GTextString::kGlyphIndices ? 32 : 0; low < 256; ++low) {
    const uint32_t glyph = Type42Glyph(font, sub * 256 + low, lookup, tt->GlyphCount());
    if (glyph != 0) pairs.emplace_back(low, glyph);
  }
  // 2 and 3. The file without its glyph data, then glyf as strings.
  const std::vector<uint8_t> header = tt->BuildHeader();
  const uint32_t glyf = tt->GlyfLength();
  MakeRoom(uint64_t{header.size()} + glyf, state->State());
  GPSLibWriter& w = *writer_;
  uint64_t n = Print("/fontstring%03u%03u [<", index, sub);
  w.WriteString("\r\n");
  w.ResetHexLine();
  // Strings hold fewer than 65535 bytes: a long header goes in several.
  constexpr size_t kRoom = kType42Piece - 1;
  for (size_t at = 0; at < header.size(); at += kRoom) {
    if (at > 0) {
      w.WriteString(">\r\n<");
      w.ResetHexLine();
    }
    w.WriteHexRun(header.data() + at, static_cast<uint32_t>(std::min(header.size() - at, kRoom)));
  }
  n += 2 * uint64_t{header.size()} + header.size() / 39 * 2 + 2;
  if (complete) {
    Buffer data;
    {
      GByteBuffer* out = nullptr;
      font->GetTable(kTTGlyf, 1, &out);
      data.reset(out);
    }
    const uint32_t have = std::min(LengthOf(data.get()), glyf);
    static const uint8_t kZeros[64] = {};
    for (size_t p = 0; p < pieces.size(); ++p) {
      const uint32_t from = pieces[p];
      const uint32_t to = tt->PieceEnd(p);
      w.WriteString(">\r\n<\r\n");
      w.ResetHexLine();
      // How much of the piece the table really covers; 0 when the piece starts beyond its end,
      // which also avoids an unsigned wrap in the subtraction.
      const uint32_t avail = from < have ? std::min(to, have) - from : 0;
      if (avail > 0) w.WriteHexRun(data->GetData() + from, avail);
      // Bytes the table did not give, and the pad of an odd last piece.
      for (uint32_t left = to - from - avail; left > 0;) {
        const uint32_t k = std::min<uint32_t>(left, sizeof kZeros);
        w.WriteHexRun(kZeros, k);
        left -= k;
      }
      n += 2 * uint64_t{to - from} + 6;
    }
    w.WriteString("> ] def\r\n\r\n");
  } else {
    w.WriteString("> ");
    for (size_t p = 0; p < pieces.size(); ++p) {
      // The string operator makes a zero-filled string of the piece's length, so each glyph can
      // later be put at its own offset.
      n += Print(p % 16 == 15 ? "%u string\r\n" : "%u string ", tt->PieceEnd(p) - pieces[p]);
    }
    w.WriteString("] def\r\n\r\n");
  }
  w.ResetHexLine();
  // 4. The font.
  n += Print("%u %u initFont\r\n25 dict begin\r\n/FontName t42newfontname def\r\n", index, sub);
  n += Print("/FontInfo 1 dict dup /GlyphNames2Unicode 64 dict put def\r\n");
  n += Print("t42CSB %u t42BBC\r\n", static_cast<uint32_t>(pairs.size()));
  for (size_t i = 0; i < pairs.size(); ++i) {
    // The glyph names are decimal here, which is why DownloadType42Glyphs passes G%u to
    // NameCharacter.
    n += Print("/G%u %u ", pairs[i].first, pairs[i].second);
    if (i % 10 == 9 || i + 1 == pairs.size()) w.WriteString("\r\n");
  }
  n += Print("t42EBC\r\nType42Encoding\r\nType42DictBegin fontstring%03u%03u def\r\n", index, sub);
  n += Print("currentdict dup\r\n/FontName get exch definefont pop end\r\n/F%03u%03u t42newfontname t42mF\r\n", index,
             sub);
  state->AddSize(static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX)));
  state->SetUseStamp(useStamp_);
}

uint32_t GPostScript::WriteType42Glyph(GFont* font, GPostScriptFontState* state, GPSTrueType& tt, uint32_t index,
                                       uint32_t sub, uint32_t glyph, uint32_t depth) {
  // Stops at a glyph the sub-font already has and at composites nested too deeply.
  if (state->HasGlyph(sub, glyph) || depth > GPSTrueType::kMaxDepth) return 0;
  // Noted before the components are followed, so a composite that refers back to itself ends at
  // the check above.
  state->AddGlyph(sub, glyph);
  uint32_t offset = 0;
  uint32_t length = 0;
  if (!tt.GlyphRange(glyph, offset, length) || length == 0) return 0;
  GByteBuffer* raw = nullptr;
  font->GetGlyphData(1, glyph, &raw);
  const Buffer hold(raw);
  // The shorter of the table's range and the bytes received, so the hex run never reads past the
  // buffer.
  length = std::min(length, LengthOf(raw));
  if (length == 0) return 0;
  // The piece that holds the glyph's start; a glyph that would run past
  // its piece's string is left out.
  const std::vector<uint32_t>& pieces = tt.GlyfPieces();
  // Finds the first piece that starts after the offset, so the glyph's piece is the one before.
  // With pieces at 0 and 60000, offset 60000 gives 2 and therefore piece index 1.
  const size_t piece = static_cast<size_t>(std::upper_bound(pieces.begin(), pieces.end(), offset) - pieces.begin());
  if (piece == 0 || uint64_t{offset} + length > tt.PieceEnd(piece - 1)) return 0;
  // The header length divided by the string size, rounded up: the number of strings
  // DownloadType42Font wrote ahead of the glyf pieces. Both must use kType42Piece - 1, or glyphs
  // would land in the wrong string.
  const uint32_t strings = (tt.HeaderSize() + kType42Piece - 2) / (kType42Piece - 1);
  uint64_t n = Print("\r\n fontstring%03u%03u %u get<\r\n", index, sub, strings + static_cast<uint32_t>(piece - 1));
  writer_->ResetHexLine();
  writer_->WriteHexRun(raw->GetData(), length);
  n += 2 * uint64_t{length} + length / 39 * 2;
  // The stack holds the string and the glyph data; the offset is pushed and exch puts it under the
  // data, the order putinterval wants.
  n += Print("> %u exch putinterval \r\n", offset - pieces[piece - 1]);
  writer_->ResetHexLine();
  // The components of a composite glyph go too.
  for (const uint32_t component : GPSTrueType::Components(raw->GetData(), length)) {
    n += WriteType42Glyph(font, state, tt, index, sub, component, depth + 1);
  }
  return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
}

void GPostScript::DownloadType42Glyphs(GFont* font, const GTextString& text) {
  GPostScriptFontStateRef* state = GPostScriptFontStateRef::Of(font);
  if (!state) return;
  // The pointer stays valid through the loop because the calls below ask for this same font.
  GPSTrueType* tt = TrueTypeOf(font);
  if (!tt || tt->GlyfPieces().empty()) return;
  const int32_t encoding = text.GetEncoding();
  const int32_t lookup = font->GetCharacterSet() == GTextString::kUnicode && encoding != GTextString::kGlyphIndices
                             ? GTextString::kUnicode
                             : encoding;
  uint64_t total = 0;
  const uint32_t index = state->State()->GetIndex();
  for (uint32_t i = 0; i < text.GetLength(); ++i) {
    const uint16_t code = text.GetCharAt(i);
    if (state->HasCode(code)) continue;
    const uint32_t sub = code >> 8;
    DownloadType42Font(font, sub, false, lookup);
    // Noted even if the sub-font could not be defined, so the code is not tried again with each
    // text.
    state->AddCode(code);
    state->AddGlyphCount(1);
    const uint32_t glyph = Type42Glyph(font, code, lookup, tt->GlyphCount());
    if (!subFonts_.IsDefined(index, sub)) continue;
    // A code the font has no glyph for shows .notdef, glyph 0: its box
    // prints as the other back ends print it, so its outline goes too.
    if (glyph != 0) NameCharacter(index, code, CharacterOf(font, index, encoding, code), "G%u");
    // Each sub-font is a file of its own: its glyphs go into its strings.
    total += WriteType42Glyph(font, state->State(), *tt, index, sub, glyph, 0);
  }
  state->AddSize(static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)));
  state->SetUseStamp(useStamp_);
}
