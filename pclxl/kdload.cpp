// Font download of the PCL XL back end: the font headers (bitmap, and
// TrueType with its "GT" segment of the font-wide tables and the galley,
// vertical-exclusion and vertical-rotation segments), the characters
// (bitmap class 0, TrueType class 1 and 2 with the components of composite
// glyphs sent once) and the printer memory they are charged, with the
// least recently used font evicted to make room.
//
// Font files are untrusted: every table is read within its length, the
// composite walk stays inside its glyph and below a depth bound, and a
// character whose sizes do not fit its header is not sent.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "jobstream/font.h"
#include "jobstream/textstr.h"
#include "jobstream/ttftfile.h"
#include "pclxl/kestrel.h"
#include "pclxl/xlenc.h"
#include "persist/bytebuf.h"
#include "rw/byteord.h"

namespace {

using rwbytes::BE16;
using rwbytes::PutBE16;
using rwbytes::PutBE32;
using Buffer = std::unique_ptr<GByteBuffer>;

// The largest piece whose length still fits the 16-bit argument of XLReadFontHeader.
constexpr uint32_t kMaxPiece = 65535;
// Glyph 0 and the components of composites are sent under this code.
constexpr uint16_t kDefaultCode = 0xFFFF;
constexpr uint32_t kMaxCapacity = 1024;
// Composite glyphs nest at most this deep; deeper components are left out.
constexpr uint32_t kMaxDepth = 16;
// Closes both kinds of font header: it is the last data written before XLEndFontHeader.
constexpr uint8_t kNullSegment[6] = {0xFF, 0xFF, 0, 0, 0, 0};

// A 16-bit value of a table; false past its end.
bool U16At(const GByteBuffer* table, uint32_t offset, uint16_t& value) {
  const uint32_t length = LengthOf(table);
  // Testing the offset first keeps the unsigned subtraction from wrapping when the offset lies
  // past the end.
  if (offset > length || length - offset < 2) return false;
  value = BE16(table->GetData() + offset);
  return true;
}

// Takes ownership of the buffer the font hands out, so the caller frees it by letting the result
// go.
Buffer TableOf(GFont* font, uint32_t index) {
  GByteBuffer* out = nullptr;
  font->GetTable(index, 1, &out);
  return Buffer(out);
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
uint32_t Padded(uint32_t n) { return (n + 3) & ~3u; }

const RWCString& NameOf(const GFontDownloadStateRef& state) { return state.GetName(); }
const uint8_t* Bytes(const RWCString& s) { return reinterpret_cast<const uint8_t*>(s.Data()); }
uint16_t Length16(const RWCString& s) { return static_cast<uint16_t>(std::min<size_t>(s.Length(), 0xFFFF)); }

// The codes a font may hold: its character range, at most 1024.
uint16_t CapacityOf(uint16_t first, uint16_t last) {
  // Worked out in 32 bits because codes 0 to 0xFFFF make 65536, which a 16-bit count would turn
  // into 0. Codes 32 to 255 give 224; a range whose last code is below its first gives the full
  // 1024.
  const int32_t range = int32_t{last} - int32_t{first} + 1;
  if (range < 1) return kMaxCapacity;
  return static_cast<uint16_t>(std::min<int32_t>(range, kMaxCapacity));
}

// Pages of 256 codes a font of n codes takes, and one more for its index.
void Pages(uint32_t n, uint64_t& pages, uint64_t& extra) {
  // 224 codes take one page and no index; 256 take one page and an index; 1024 take four pages and
  // an index.
  pages = n >= 256 ? (n + 255) >> 8 : 1;
  extra = n >= 256 ? 1 : 0;
}

uint32_t Clamp32(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); }

// Galley and vertical-exclusion segments, whole.
constexpr uint8_t kGcA[] = {0x47, 0x43, 0, 0, 0, 0x0c, 0, 0, 0xff, 0xff, 0, 1, 0, 0, 0, 0xff, 0, 0xa5};
constexpr uint8_t kGcB[] = {0x47, 0x43, 0, 0, 0, 6, 0, 0, 0xff, 0xff, 0, 0};
constexpr uint8_t kVe1[] = {0x56, 0x45, 0, 0, 0, 6, 0, 1, 0, 0, 0, 0xff};
constexpr uint8_t kVe2[] = {
    0x56, 0x45, 0x00, 0x00, 0x00, 0x5e, 0x00, 0x17, 0x00, 0x00, 0x00, 0xa6, 0x00, 0xa9, 0x00, 0xaf, 0x00,
    0xb2, 0x00, 0xb3, 0x00, 0xb5, 0x00, 0xb5, 0x00, 0xb7, 0x00, 0xf6, 0x00, 0xf8, 0x00, 0xff, 0x20, 0xa9,
    0x20, 0xa9, 0x21, 0x95, 0x21, 0x95, 0x21, 0xb5, 0x21, 0xb5, 0x22, 0xa0, 0x22, 0xa0, 0x25, 0x50, 0x25,
    0x51, 0x25, 0x54, 0x25, 0x54, 0x25, 0x57, 0x25, 0x57, 0x25, 0x5a, 0x25, 0x5a, 0x25, 0x5d, 0x25, 0x5d,
    0x25, 0x60, 0x25, 0x60, 0x25, 0x63, 0x25, 0x63, 0x25, 0x66, 0x25, 0x66, 0x25, 0x69, 0x25, 0x69, 0x25,
    0x6c, 0x25, 0x6c, 0x25, 0x91, 0x25, 0x92, 0xff, 0x60, 0xff, 0xdf, 0xff, 0xe7, 0xff, 0xff};
constexpr uint8_t kVe3[] = {0x56, 0x45, 0x00, 0x00, 0x00, 0x36, 0x00, 0x0d, 0x00, 0x00, 0x00, 0xa6, 0x00, 0xa9, 0x00,
                            0xaf, 0x00, 0xb2, 0x00, 0xdf, 0x00, 0xe2, 0x00, 0xe7, 0x00, 0xeb, 0x00, 0xeb, 0x00, 0xee,
                            0x00, 0xf1, 0x00, 0xf4, 0x00, 0xf6, 0x00, 0xf8, 0x00, 0xf8, 0x00, 0xfb, 0x00, 0xfb, 0x00,
                            0xfd, 0x00, 0xff, 0x20, 0xa9, 0x20, 0xa9, 0xff, 0x60, 0xff, 0xdf, 0xff, 0xe7, 0xff, 0xff};
constexpr uint8_t kVe4[] = {0x56, 0x45, 0x00, 0x00, 0x00, 0x32, 0x00, 0x0c, 0x00, 0x00, 0x00, 0xa1, 0x00, 0xa4,
                            0x00, 0xa4, 0x00, 0xa6, 0x00, 0xa6, 0x00, 0xa9, 0x00, 0xaf, 0x00, 0xb2, 0x00, 0xb3,
                            0x00, 0xb6, 0x00, 0xb6, 0x00, 0xb9, 0x00, 0xd6, 0x00, 0xd8, 0x00, 0xf6, 0x00, 0xf8,
                            0x00, 0xff, 0x20, 0xa9, 0x20, 0xa9, 0xff, 0x60, 0xff, 0xdf, 0xff, 0xe7, 0xff, 0xff};
constexpr uint8_t kVe5[] = {0x56, 0x45, 0x00, 0x00, 0x00, 0x12, 0x00, 0x04, 0x00, 0x00, 0x00, 0xff,
                            0x20, 0xa9, 0x20, 0xa9, 0xff, 0x60, 0xff, 0xdf, 0xff, 0xe7, 0xff, 0xff};
constexpr uint8_t kVe7[] = {0x56, 0x45, 0, 0, 0, 6, 0, 1, 0, 0, 0, 0x7f};

// Borrows one of the constant arrays above. The default value means no segment, and
// WriteFontHeaderData writes nothing for it.
struct Segment {
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
};

template <size_t N>
Segment Of(const uint8_t (&bytes)[N]) {
  return Segment{bytes, static_cast<uint32_t>(N)};
}

// The caller passes the font's download encoding here, while ExclusionSegment gets the encoding of
// the text. Set 17 has a segment only with encoding 2; every other set gets the same one whatever
// its encoding.
Segment GalleySegment(int32_t characterSet, int32_t encoding) {
  if (characterSet == 17) return encoding == 2 ? Of(kGcA) : Segment{};
  return Of(kGcB);
}

// The outcome depends on the pair, not on the set alone: set 18 gives kVe3 with encoding 16, kVe7
// with 18 or 19, and no segment with any other encoding.
Segment ExclusionSegment(int32_t characterSet, int32_t encoding) {
  switch (characterSet) {
    case 17:
      return encoding == 17 ? Of(kVe1) : encoding == 16 ? Of(kVe2) : Segment{};
    case 23:
      return encoding == 23 ? Of(kVe7) : encoding == 16 ? Of(kVe4) : Segment{};
    case 18:
    case 19:
      return encoding == 16 ? Of(kVe3) : encoding == 18 || encoding == 19 ? Of(kVe7) : Segment{};
    case 20:
    case 21:
    case 22:
      return encoding == 16 ? Of(kVe5) : encoding >= 20 && encoding <= 22 ? Of(kVe7) : Segment{};
    case 16:
      return Of(kVe5);  // the same ranges as for the Unicode texts of sets 20 to 22
    default:
      return Of(kVe7);
  }
}

// The tables of the "GT" segment in directory order; "gdir" is an empty
// entry.
struct GtEntry {
  uint32_t tag;
  uint32_t index;
};
constexpr uint32_t kNoTable = kTTTableCount;
// The order matters twice: the tags ascend, as a TrueType table directory wants them, and
// WriteTrueTypeFontHeader reaches the head and maxp tables by their positions 3 and 4. Moving an
// entry means changing those positions too.
constexpr GtEntry kGtEntries[] = {{0x63767420, kTTCvt},  {0x6670676D, kTTFpgm}, {0x67646972, kNoTable},
                                  {0x68656164, kTTHead}, {0x6D617870, kTTMaxp}, {0x70726570, kTTPrep}};
constexpr uint32_t kGtCount = sizeof kGtEntries / sizeof kGtEntries[0];

}  // namespace

// A TrueType font's metrics tables, read once for the glyphs of a download.
class GKestrelGlyphMetrics {
 public:
  explicit GKestrelGlyphMetrics(GFont* font, bool vertical) {
    hhea_ = TableOf(font, kTTHhea);
    hmtx_ = TableOf(font, kTTHmtx);
    // Without vertical metrics these two buffers stay null, so Vertical is meant for objects built
    // with vertical set.
    if (vertical) {
      vhea_ = TableOf(font, kTTVhea);
      vmtx_ = TableOf(font, kTTVmtx);
    }
  }
  // Advance and bearing of the glyph; false (both 0) when the tables
  // cannot tell.
  bool Horizontal(uint32_t glyph, uint16_t& advance, int16_t& bearing) const {
    return Read(hhea_.get(), hmtx_.get(), glyph, advance, bearing);
  }
  bool Vertical(uint32_t glyph, uint16_t& advance, int16_t& bearing) const {
    return Read(vhea_.get(), vmtx_.get(), glyph, advance, bearing);
  }

 private:
  static bool Read(const GByteBuffer* head, const GByteBuffer* metrics, uint32_t glyph, uint16_t& advance,
                   int16_t& bearing) {
    // Cleared before any test, since SendTrueTypeGlyph ignores the result and sends whatever these
    // hold.
    advance = 0;
    bearing = 0;
    uint16_t n = 0;
    // Offset 34 holds the number of full metrics entries, each an advance and a bearing of two
    // bytes. With none, there is no advance to fall back on.
    if (!U16At(head, 34, n) || n == 0) return false;
    // Glyphs past the full entries share the last advance and have only a bearing, stored after
    // those entries. With n = 3, glyph 1 reads its advance at 4 and its bearing at 6; glyph 5
    // reads the advance at 8 and the bearing at 12 + 2 * 2 = 16. The 64-bit arithmetic keeps a
    // large glyph number from wrapping to a small offset.
    const uint64_t advanceAt = glyph < n ? uint64_t{glyph} * 4 : (uint64_t{n} - 1) * 4;
    const uint64_t bearingAt = glyph < n ? uint64_t{glyph} * 4 + 2 : uint64_t{n} * 4 + (uint64_t{glyph} - n) * 2;
    uint16_t a = 0;
    uint16_t b = 0;
    // Both values must be readable before either is stored, so a caller never gets an advance
    // without its bearing.
    if (advanceAt > UINT32_MAX || bearingAt > UINT32_MAX || !U16At(metrics, static_cast<uint32_t>(advanceAt), a) ||
        !U16At(metrics, static_cast<uint32_t>(bearingAt), b)) {
      return false;
    }
    advance = a;
    bearing = static_cast<int16_t>(b);
    return true;
  }

  Buffer hhea_;
  Buffer hmtx_;
  Buffer vhea_;
  Buffer vmtx_;
};

// ------------------------------------------------------------- helpers

void GKestrel::MakeRoom(uint64_t bytes) {
  // Best effort: the loop ends when enough is free, or when there is no list or EvictOne answers
  // 0. Callers get no result and go on sending in either case.
  while (PrinterMemory().GetFree() < bytes) {
    if (!FontList() || FontList()->EvictOne() == 0) break;
  }
}

// Sends the bytes as one or more pieces of at most 65535, each announced by its own operator and
// length. With pad set, zeros bring the whole block, not each piece, to a multiple of 4.
void GKestrel::WriteFontHeaderData(const uint8_t* bytes, uint32_t count, bool pad) {
  if (count == 0 || !bytes) return;
  static constexpr uint8_t kZeros[4] = {};
  // Taken from the full count before the loop shortens it, because 65535 is not a multiple of 4
  // and the remainder would give another answer. A count of 5 needs 3 zeros; a count of 8 needs
  // none.
  const uint32_t zeros = pad ? 3 - ((count - 1) & 3) : 0;
  // The strict comparison leaves 1 to 65535 bytes for the code below, so the last data piece is
  // never empty.
  while (count > kMaxPiece) {
    XLReadFontHeader(stream_, static_cast<uint16_t>(kMaxPiece));
    XLWriteDataLength(stream_, kMaxPiece);
    XLWriteBytes(stream_, bytes, static_cast<int32_t>(kMaxPiece));
    bytes += kMaxPiece;
    count -= kMaxPiece;
  }
  if (count + zeros <= kMaxPiece) {
    XLReadFontHeader(stream_, static_cast<uint16_t>(count + zeros));
    XLWriteDataLength(stream_, count + zeros);
    XLWriteBytes(stream_, bytes, static_cast<int32_t>(count));
    XLWriteBytes(stream_, kZeros, static_cast<int32_t>(zeros));
    return;
  }
  // Reached only when the zeros push the last piece over the limit, so there is at least one zero
  // to send. A padded block of 65535 bytes needs one: 65536 does not fit, and the zero travels as
  // a piece of its own.
  XLReadFontHeader(stream_, static_cast<uint16_t>(count));
  XLWriteDataLength(stream_, count);
  XLWriteBytes(stream_, bytes, static_cast<int32_t>(count));
  XLReadFontHeader(stream_, static_cast<uint16_t>(zeros));
  XLWriteDataLength(stream_, zeros);
  XLWriteBytes(stream_, kZeros, static_cast<int32_t>(zeros));
}

// -------------------------------------------------------- making a font

GKestrelFontStateRef* GKestrel::CreateDownloadFont(GFont* font, int32_t downloadEncoding, int32_t encoding) {
  // Gives the font a new download state, sends its header as TrueType or as bitmaps, and lists it
  // for eviction. The result is the reference installed in the font, not a separate copy. Null
  // means the font has no metrics or is of neither kind, and then nothing has been changed.
  if (!font || !font->GetMetrics()) return nullptr;
  const int32_t kinds = font->GetFontKind();
  const bool trueType = (kinds & GFont::kCaptureTrueType) != 0;
  const bool bitmap = (kinds & GFont::kCaptureBitmap) != 0;
  if (!trueType && !bitmap) return nullptr;

  auto* ref = new GKestrelFontStateRef(this);
  // The running number keeps two fonts with the same face name apart: number 7 as TrueType is
  // named "7TT" followed by the face name.
  const uint32_t number = Word(0)++;
  const auto nameOf = [&](const char* kind) {
    char text[24];
    std::snprintf(text, sizeof text, "%u%s", number, kind);
    return RWCString(text) + font->GetFaceName();
  };
  ref->SetName(nameOf(trueType ? "TT" : "BM"));
  ref->SetKind(trueType ? GFontDownloadState::kTrueType : GFontDownloadState::kBitmap);
  ref->State()->SetEncoding(downloadEncoding);
  // The old state is taken out and deleted before the new one goes in. The header writers fetch
  // their state from the font, so this must come before them.
  delete font->TakeDownloadState();
  font->SetDownloadState(ref);

  bool sendBitmap = !trueType;
  if (trueType) {
    if (WriteTrueTypeFontHeader(font, encoding)) {
      DownloadInitialChars(font);
    } else {
      // Capacity 0 marks a font without a header at the printer; DownloadTrueTypeChars sends
      // nothing for it. The bitmap fallback below gets a real capacity again from
      // WriteBitmapFontHeader.
      ref->State()->SetCapacity(0);
      ref->SetUseStamp(NextUseStamp());
      // A font the printer cannot be given as TrueType goes as bitmaps
      // when it has them; otherwise its runs print nothing.
      if (bitmap) {
        ref->SetKind(GFontDownloadState::kBitmap);
        // The name changes along with the kind, before the bitmap header is written under it; the
        // number stays the same.
        ref->SetName(nameOf("BM"));
        ref->State()->SetTrueTypeAsBitmap();
        sendBitmap = true;
      }
    }
  }
  if (sendBitmap) {
    float sx = 1.0f;
    float sy = 1.0f;
    // Only fonts with this style bit take the page's scale; others keep 1 to 1.
    if (font->GetStyleFlags() & 0x10000u) GetPageScale(sx, sy);
    GScaledFont scaled(font, sx, sy);
    WriteBitmapFontHeader(scaled);
  }
  // Listed last, so that the MakeRoom calls of the header writers above cannot pick this new entry
  // to make space for its own header.
  if (FontList()) FontList()->Append(*font->GetMetrics(), *font->GetStyle(), ref->Clone());
  return ref;
}

// ------------------------------------------------------- bitmap header

bool GKestrel::WriteBitmapFontHeader(GScaledFont& font) {
  // Writes the fixed header, the resolution segment and the closing segment, then charges the font
  // for them. False means the font carries no state of this back end, and nothing was written.
  auto* ref = dynamic_cast<GKestrelFontStateRef*>(font.GetDownloadState());
  if (!ref) return false;
  GKestrelFontState& state = *ref->State();
  const uint16_t n = CapacityOf(font.GetFirstChar(), font.GetLastChar());
  state.SetCapacity(n);
  uint64_t pages = 0;
  uint64_t extra = 0;
  Pages(n, pages, extra);
  // Each page, the index and each unit of overhead count as 1024 bytes. A font of 1024 codes is
  // estimated at (overhead + 4 + 1) * 1024.
  const uint64_t estimate = (PrinterMemory().GetFontOverhead() + pages + extra) * 1024;
  MakeRoom(estimate + 658);

  const RWCString& name = NameOf(*ref);
  XLBeginFontHeader(stream_, Bytes(name), Length16(name), 0);
  // Bytes 2 and 3 take the symbol set and bytes 6 and 7 the capacity. Byte 4 differs from the
  // TrueType header, which has 1 there.
  uint8_t header[8] = {0, 0, 0, 0, 254, 0, 0, 0};
  PutBE16(header + 2, GetSymbolSet(state.GetEncoding()));
  PutBE16(header + 6, n);
  WriteFontHeaderData(header, sizeof header, false);
  // Two letters, a four-byte length of 4, then the horizontal and vertical resolution in two bytes
  // each.
  uint8_t resolution[10] = {'B', 'R', 0, 0, 0, 4, 0, 0, 0, 0};
  PutBE16(resolution + 6, static_cast<uint16_t>(GetXResolution()));
  PutBE16(resolution + 8, static_cast<uint16_t>(GetYResolution()));
  WriteFontHeaderData(resolution, sizeof resolution, false);
  WriteFontHeaderData(kNullSegment, sizeof kNullSegment, false);
  XLEndFontHeader(stream_);
  // The 24 bytes just written: 8 of header, 10 of resolution and 6 of closing segment. The
  // estimate of what the printer needs for its own tables is charged separately.
  state.AddSize(24);
  state.AddSize(Clamp32(estimate + 650));
  state.SetUseStamp(NextUseStamp());
  return true;
}

// ----------------------------------------------------- TrueType header

bool GKestrel::WriteTrueTypeFontHeader(GFont* font, int32_t encoding) {
  // Every check that can refuse the font comes before MakeRoom and XLBeginFontHeader. A false
  // result therefore means that no other font was evicted and no byte of a header was written;
  // keep new checks above that point.
  GKestrelFontStateRef* ref = GKestrelFontStateRef::Of(font);
  if (!ref) return false;
  GKestrelFontState& state = *ref->State();
  // The tables the header needs, and those the glyphs need later.
  for (const uint32_t index : {kTTHhea, kTTHmtx}) {
    if (font->GetTableLength(index) == 0) return false;
  }
  Buffer tables[kGtCount];
  uint64_t data = 0;
  uint32_t count = 0;
  for (uint32_t i = 0; i < kGtCount; ++i) {
    if (kGtEntries[i].index != kNoTable) {
      tables[i] = TableOf(font, kGtEntries[i].index);
      // A table the font lacks gets neither a directory record nor data. The empty entry skips
      // this test and is counted, though it adds no data.
      if (LengthOf(tables[i].get()) == 0) continue;
      data += Padded(LengthOf(tables[i].get()));
    }
    ++count;
  }
  // Positions 3 and 4 are head and maxp. The other tables may be absent, so a font that passes has
  // at least three records, the empty one included.
  if (LengthOf(tables[3].get()) == 0 || LengthOf(tables[4].get()) == 0) return false;
  uint16_t glyphs = 0;
  // The glyph count, at offset 4 of maxp; it enters the memory estimate below.
  if (!U16At(tables[4].get(), 4, glyphs)) return false;
  const bool vertical = font->IsVertical() != 0;
  uint16_t rawDescender = 0;
  if (vertical) {
    const Buffer os2 = TableOf(font, kTTOS2);
    // The typographic descender of the OS/2 table, needed for the rotation segment. A vertical
    // font without it is refused here.
    if (!U16At(os2.get(), 70, rawDescender)) return false;
  }
  // A 12-byte directory head, 16 bytes for each record and the padded tables. With all six entries
  // the tables start after 12 + 96 = 108 bytes. The sum is 64-bit so that the test below sees an
  // oversized total instead of a wrapped one.
  const uint64_t gtSize = 12 + 16 * uint64_t{count} + data;
  if (gtSize > UINT32_MAX) return false;
  // SendTrueTypeGlyph reads this mark to choose its longer glyph header. A vertical font lacking
  // either table still goes out, with horizontal metrics only.
  if (vertical && font->GetTableLength(kTTVhea) != 0 && font->GetTableLength(kTTVmtx) != 0) {
    ref->SetVerticalMetrics(1);
  }

  const uint16_t n = CapacityOf(font->GetFirstChar(), font->GetLastChar());
  state.SetCapacity(n);
  uint64_t pages = 0;
  uint64_t extra = 0;
  Pages(n, pages, extra);
  // Comes to 1024 bytes for each page, index and unit of overhead, plus 4 bytes for each glyph in
  // the font.
  const uint64_t estimate = ((PrinterMemory().GetFontOverhead() + pages + extra) * 256 + glyphs) * 4;
  MakeRoom(estimate + gtSize + 682);

  const RWCString& name = NameOf(*ref);
  XLBeginFontHeader(stream_, Bytes(name), Length16(name), 0);
  uint8_t header[8] = {0, 0, 0, 0, 1, 0, 0, 0};
  PutBE16(header + 2, GetSymbolSet(state.GetEncoding()));
  PutBE16(header + 6, n);
  WriteFontHeaderData(header, sizeof header, false);
  uint8_t gt[6] = {'G', 'T'};
  // The size covers what follows it, from the directory on; these six bytes are not counted in it.
  PutBE32(gt + 2, static_cast<uint32_t>(gtSize));
  WriteFontHeaderData(gt, sizeof gt, false);
  uint32_t power = 1;
  uint32_t selector = 0;
  // Finds the largest power of two not above count and its exponent, for the search fields of the
  // directory. With 6 records, power is 4 and selector 2, so the fields hold 64, 2 and 96 - 64 =
  // 32.
  while (power * 2 <= count) {
    power *= 2;
    ++selector;
  }
  uint8_t directory[12] = {0, 1, 0, 0};
  PutBE16(directory + 4, count);
  PutBE16(directory + 6, 16 * power);
  PutBE16(directory + 8, selector);
  PutBE16(directory + 10, 16 * count - 16 * power);
  WriteFontHeaderData(directory, sizeof directory, false);
  std::vector<uint8_t> records;
  // Offsets count from the start of the directory, not from the segment's letters, so the first
  // table lies right after the last record.
  uint32_t offset = 12 + 16 * count;
  for (uint32_t i = 0; i < kGtCount; ++i) {
    const uint32_t length = LengthOf(tables[i].get());
    const bool empty = kGtEntries[i].index == kNoTable;
    // The same test as in the counting loop. If the two differed, count, gtSize and the offsets
    // would no longer match the records written.
    if (!empty && length == 0) continue;
    uint8_t record[16] = {};
    PutBE32(record, kGtEntries[i].tag);
    // The empty entry keeps offset and length 0. In every record the checksum field, bytes 4 to 7,
    // stays 0.
    if (!empty) {
      PutBE32(record + 8, offset);
      // The record gives the padded length, so a table of 54 bytes is declared as 56 and the next
      // one starts 56 further on.
      PutBE32(record + 12, Padded(length));
      offset += Padded(length);
    }
    records.insert(records.end(), record, record + 16);
  }
  WriteFontHeaderData(records.data(), static_cast<uint32_t>(records.size()), false);
  for (uint32_t i = 0; i < kGtCount; ++i) {
    if (const uint32_t length = LengthOf(tables[i].get())) {
      // Same order as the records, and padded: the offsets above hold only because of both.
      WriteFontHeaderData(tables[i]->GetData(), length, true);
    }
  }
  uint64_t segments = 0;
  const Segment galley = GalleySegment(font->GetCharacterSet(), state.GetEncoding());
  WriteFontHeaderData(galley.bytes, galley.length, false);
  segments += galley.length;
  if (vertical) {
    const Segment exclusions = ExclusionSegment(font->GetCharacterSet(), encoding);
    WriteFontHeaderData(exclusions.bytes, exclusions.length, false);
    segments += exclusions.length;
    const auto descender = static_cast<int16_t>(rawDescender);
    // The signed view serves this comparison alone: the raw value 0xFFDC reads as -36 and leaves
    // the segment out. The segment itself carries the raw 16 bits.
    if (descender != -36) {
      uint8_t rotation[10] = {'V', 'R', 0, 0, 0, 4, 0, 0};
      PutBE16(rotation + 8, rawDescender);
      WriteFontHeaderData(rotation, sizeof rotation, false);
      segments += sizeof rotation;
    }
  }
  WriteFontHeaderData(kNullSegment, sizeof kNullSegment, false);
  XLEndFontHeader(stream_);
  state.AddSize(Clamp32(gtSize + 8 + segments + 6));
  state.AddSize(Clamp32(estimate + 650));
  state.SetUseStamp(NextUseStamp());
  return true;
}

// ----------------------------------------------------------- characters

uint32_t GKestrel::SendTrueTypeGlyph(GFont* font, GKestrelFontState& state, const GKestrelGlyphMetrics& metrics,
                                     uint32_t glyph, uint16_t code, uint32_t depth) {
  // Recorded before anything can be refused, so a glyph too long to send is not tried again as a
  // component. Only the component walk below consults this set; a glyph reached through two
  // character codes is sent once for each.
  state.AddGlyph(static_cast<uint16_t>(glyph));
  GByteBuffer* data = nullptr;
  font->GetGlyphData(1, glyph, &data);
  // Frees the glyph data on every return and keeps it alive while components are sent, since the
  // walk goes on reading this glyph's bytes after each recursive call.
  const Buffer hold(data);
  const uint32_t length = LengthOf(data);
  const bool vertical = font->IsVertical() != 0 && state.GetVerticalMetrics() == 1;
  const uint32_t head = vertical ? 12 : 10;
  // The header counts the glyph in 16 bits: a glyph it cannot count is
  // not sent.
  if (length + head - 2 > 0xFFFF) return 0;
  uint16_t advance = 0;
  int16_t bearing = 0;
  // Unreadable metrics go as 0: the record still matches its bytes.
  metrics.Horizontal(glyph, advance, bearing);
  // The second byte is the character class: 1 has bearing, advance and glyph number, and 2 puts
  // the top bearing before the glyph number. The vertical advance is read but not sent.
  uint8_t header[12] = {1, static_cast<uint8_t>(vertical ? 2 : 1)};
  PutBE16(header + 2, length + head - 2);
  PutBE16(header + 4, static_cast<uint16_t>(bearing));
  PutBE16(header + 6, advance);
  if (vertical) {
    uint16_t vertAdvance = 0;
    int16_t top = 0;
    metrics.Vertical(glyph, vertAdvance, top);
    PutBE16(header + 8, static_cast<uint16_t>(top));
    PutBE16(header + 10, glyph);
  } else {
    PutBE16(header + 8, glyph);
  }
  XLReadChar(stream_, code, length + head);
  XLWriteDataLength(stream_, length + head);
  XLWriteBytes(stream_, header, static_cast<int32_t>(head));
  // A glyph without an outline, such as a space, still sends its header, which carries the
  // advance.
  if (length != 0) XLWriteBytes(stream_, data->GetData(), static_cast<int32_t>(length));
  uint32_t sent = length + head;

  // A composite's components go once each, under the default character.
  // The glyph set breaks cycles (a glyph is in it before its components
  // are walked); the depth bound stops long chains.
  const uint8_t* bytes = length != 0 ? data->GetData() : nullptr;
  // A negative contour count marks a composite. The length test comes first, so the bytes are read
  // only when the 10-byte glyph header is there.
  if (length < 10 || static_cast<int16_t>(BE16(bytes)) >= 0 || depth >= kMaxDepth) return sent;
  constexpr uint16_t kArgsAreWords = 0x0001;
  constexpr uint16_t kScale = 0x0008;
  constexpr uint16_t kMoreComponents = 0x0020;
  constexpr uint16_t kXYScale = 0x0040;
  constexpr uint16_t kTwoByTwo = 0x0080;
  uint32_t at = 10;
  // The subtraction cannot wrap: the glyph has at least 10 bytes on entry, and the loop breaks as
  // soon as a step passes the end.
  while (length - at >= 4) {
    const uint16_t flags = BE16(bytes + at);
    const uint16_t component = BE16(bytes + at + 2);
    if (!state.HasGlyph(component)) {
      sent += SendTrueTypeGlyph(font, state, metrics, component, kDefaultCode, depth + 1);
    }
    // Steps over the flags, the component number, its two arguments and an optional transform.
    // Flags 0x0021 mean word arguments and more to come: 4 + 4 bytes, so the first record at 10
    // leads to the next at 18.
    at += 4 + ((flags & kArgsAreWords) ? 4 : 2);
    at += (flags & kTwoByTwo) ? 8 : (flags & kXYScale) ? 4 : (flags & kScale) ? 2 : 0;
    if (!(flags & kMoreComponents) || at > length) break;
  }
  return sent;
}

// Sends one glyph and its components without opening a character section, recording the code or
// charging the font. Those steps are left to the caller, who gets the bytes sent.
uint32_t GKestrel::DownloadTrueTypeGlyph(GFont* font, uint32_t glyph, uint16_t code) {
  GKestrelFontStateRef* ref = GKestrelFontStateRef::Of(font);
  if (!ref) return 0;
  const GKestrelGlyphMetrics metrics(font, font->IsVertical() != 0 && ref->GetVerticalMetrics() == 1);
  return SendTrueTypeGlyph(font, *ref->State(), metrics, glyph, code, 0);
}

uint32_t GKestrel::DownloadInitialChars(GFont* font) {
  GKestrelFontStateRef* ref = GKestrelFontStateRef::Of(font);
  if (!ref) return 0;
  GKestrelFontState& state = *ref->State();
  const GKestrelGlyphMetrics metrics(font, font->IsVertical() != 0 && state.GetVerticalMetrics() == 1);
  const RWCString& name = NameOf(*ref);
  XLBeginChar(stream_, Bytes(name), Length16(name));
  // Marked as held, so that a text containing code 0xFFFF does not replace the default character,
  // which is glyph 0.
  state.AddCode(kDefaultCode);
  uint32_t sent = SendTrueTypeGlyph(font, state, metrics, 0, kDefaultCode, 0);
  if (font->GetCharacterSet() == 17 && state.GetEncoding() == 2) {
    // Marked even when the font has no glyph for it, so later runs do not look it up again.
    state.AddCode(165);
    if (const uint32_t glyph = font->GetGlyphIndex(165, 17)) {
      sent += SendTrueTypeGlyph(font, state, metrics, glyph, 165, 0);
      state.AddGlyphCount(1);
    }
  }
  XLEndChar(stream_);
  state.AddSize(sent);
  return sent;
}

namespace {

// The characters a run must send: those of codes the font lacks; when
// they would pass its capacity the font is unloaded and every character
// of the text goes again. 0: none to send.
uint32_t CharactersToSend(GKestrelFontState& state, const GTextString& text, const GTextString& codes,
                          uint32_t length) {
  uint32_t unsent = 0;
  // A code that occurs twice in the text counts twice, though it is sent once. The count can only
  // be too high, which errs towards more room and an earlier unload.
  for (uint32_t i = 0; i < length; ++i) unsent += state.HasCode(codes.GetCharAt(i)) ? 0 : 1;
  if (unsent == 0) return 0;
  // With a capacity of 224 and 220 characters held, 4 more fit exactly; a fifth unloads the font.
  if (state.GetCapacity() < uint64_t{unsent} + static_cast<uint16_t>(state.GetGlyphCount())) {
    state.Unload();
    unsent = text.GetLength();
  }
  return unsent;
}

}  // namespace

void GKestrel::DownloadTrueTypeChars(GFont* font, const GTextString& text, const GTextString& codes) {
  GKestrelFontStateRef* ref = GKestrelFontStateRef::Of(font);
  if (!ref) return;
  GKestrelFontState& state = *ref->State();
  const uint32_t length = std::min(text.GetLength(), codes.GetLength());
  // A font without a header at the printer takes no characters.
  if (state.GetCapacity() == 0) return;
  // This call may unload the font, so the size test that decides on a new header has to come after
  // it.
  const uint32_t count = CharactersToSend(state, text, codes, length);
  if (count == 0) return;
  // A flat guess of 250 bytes a character; the bytes really sent are charged at the end.
  MakeRoom(uint64_t{count} * 250);
  if (state.GetSize() == 0) {
    if (!WriteTrueTypeFontHeader(font, text.GetEncoding())) {
      // Makes the early return above apply to every later run, so a refused header is not
      // attempted again for each text.
      state.SetCapacity(0);
      return;
    }
    DownloadInitialChars(font);
  }
  // Built after the header, because writing the header is what decides whether the font has
  // vertical metrics.
  const GKestrelGlyphMetrics metrics(font, font->IsVertical() != 0 && state.GetVerticalMetrics() == 1);
  const RWCString& name = NameOf(*ref);
  uint64_t sent = 0;
  bool begun = false;
  for (uint32_t i = 0; i < length; ++i) {
    const uint16_t code = codes.GetCharAt(i);
    if (state.HasCode(code)) continue;
    state.AddGlyphCount(1);
    // Recorded before the glyph is looked up: a repeated code goes once per run, and a code
    // without a glyph is not looked up again while the font stays loaded.
    state.AddCode(code);
    // The glyph is found from the text's own character and encoding, but sent under the matching
    // entry of codes. The two strings must therefore run in parallel.
    const uint32_t glyph = font->GetGlyphIndex(text.GetCharAt(i), text.GetEncoding());
    if (glyph == 0) continue;
    // Opened at the first character that has a glyph, so a run of missing glyphs writes no empty
    // section.
    if (!begun) XLBeginChar(stream_, Bytes(name), Length16(name));
    begun = true;
    sent += SendTrueTypeGlyph(font, state, metrics, glyph, code, 0);
  }
  if (begun) XLEndChar(stream_);
  state.AddSize(Clamp32(sent));
}

// Sends one character as a bitmap and answers its bytes, or 0 when it has no usable image. It
// opens the character section on first need through begun, which the caller uses to know whether
// to close it.
uint32_t GKestrel::SendBitmapChar(GScaledFont& font, uint16_t source, uint16_t code, bool& begun,
                                  const RWCString& name) {
  GGlyphRect box;
  GByteBuffer* image = nullptr;
  font.GetGlyphBitmap(source, 1, box, &image);
  const Buffer hold(image);
  const uint32_t imageLength = LengthOf(image);
  if (imageLength == 0 || box.width <= 0 || box.height <= 0) return 0;
  // The image's rows are padded to 32 bits; a character's to a byte.
  const auto width = static_cast<uint32_t>(box.width);
  const auto rows = static_cast<uint32_t>(box.height);
  // A width of 33 pixels takes 8 bytes a row in the image but 5 in the character, so the copy
  // below skips 3 bytes after each row.
  const uint32_t wordRow = (width + 31) / 32 * 4;
  const uint32_t byteRow = (width + 7) / 8;
  // The image must hold every row the box claims, or the copy would read past its end. The second
  // test keeps the length with its 10-byte header within 32 bits. Both precede begun, so a refused
  // character opens no section.
  if (uint64_t{wordRow} * rows > imageLength || uint64_t{byteRow} * rows + 10 > 0xFFFFFFFFu) return 0;
  const uint32_t length = byteRow * rows;
  if (!begun) XLBeginChar(stream_, Bytes(name), Length16(name));
  begun = true;
  uint8_t header[10] = {0, 0};
  PutBE16(header + 2, static_cast<uint16_t>(box.x));
  PutBE16(header + 4, static_cast<uint16_t>(box.y));
  PutBE16(header + 6, width);
  PutBE16(header + 8, rows);
  XLReadChar(stream_, code, length + 10);
  XLWriteDataLength(stream_, length + 10);
  XLWriteBytes(stream_, header, sizeof header);
  for (uint32_t r = 0; r < rows; ++r) {
    XLWriteBytes(stream_, image->GetData() + uint64_t{r} * wordRow, static_cast<int32_t>(byteRow));
  }
  return length + 10;
}

void GKestrel::DownloadBitmapChars(GScaledFont& font, const GTextString& text, const GTextString& codes) {
  auto* ref = dynamic_cast<GKestrelFontStateRef*>(font.GetDownloadState());
  if (!ref) return;
  GKestrelFontState& state = *ref->State();
  const uint32_t length = std::min(text.GetLength(), codes.GetLength());
  const uint32_t count = CharactersToSend(state, text, codes, length);
  if (count == 0) return;
  const uint64_t height = static_cast<uint16_t>(font.GetHeight());
  // Guesses a square cell of one bit per pixel: a height of 40 gives 5 * 40 = 200 bytes a
  // character.
  MakeRoom(count * (height / 8) * height);
  // Tested after CharactersToSend, which may have unloaded the font and so made a new header
  // necessary.
  if (state.GetSize() == 0) WriteBitmapFontHeader(font);
  const RWCString& name = NameOf(*ref);
  uint64_t sent = 0;
  bool begun = false;
  for (uint32_t i = 0; i < length; ++i) {
    const uint16_t code = codes.GetCharAt(i);
    if (state.HasCode(code)) continue;
    state.AddGlyphCount(1);
    const uint32_t bytes = SendBitmapChar(font, text.GetCharAt(i), code, begun, name);
    if (bytes == 0) continue;
    sent += bytes;
    // Recorded only once bytes have gone out, unlike in the TrueType path, so a character without
    // an image is tried again the next time it occurs.
    state.AddCode(code);
  }
  if (begun) XLEndChar(stream_);
  state.AddSize(Clamp32(sent));
}
