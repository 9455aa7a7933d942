// Soft fonts of the PCL 5 colour back end: the font headers (bitmap in
// formats 20 and 16, TrueType in formats 15 and 16 with their segments),
// the characters (bitmap class 1 with continuation blocks, TrueType class
// 15 with the components of composite glyphs), deletion, and the printer
// memory the fonts are charged, with least-recently-used eviction.
//
// Font data is untrusted: every table is read within its length, and a
// header or character that cannot be carried whole by one download
// command is never sent cut.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <vector>

#include "config/gstate.h"
#include "jobstream/bundle.h"
#include "jobstream/font.h"
#include "jobstream/textstr.h"
#include "jobstream/ttftfile.h"
#include "jobstream/xform.h"
#include "pcl5/pcl5e.h"
#include "persist/bytebuf.h"
#include "rw/byteord.h"

namespace {

using rwbytes::BE16;
using rwbytes::PutBE16;
using rwbytes::PutBE32;
using Buffer = std::unique_ptr<GByteBuffer>;

// A 16-bit value of a table, 0 when it lies past the table's end.
uint16_t U16At(const GByteBuffer* table, uint32_t offset) {
  // Testing offset against the length first keeps the subtraction from wrapping. A table of 10
  // bytes gives a value at offset 8 but 0 at offset 9, where only one byte is left.
  const uint32_t length = LengthOf(table);
  if (offset > length || length - offset < 2) return 0;
  return BE16(table->GetData() + offset);
}

// The caller owns the table that comes back. The pointer starts null, so a call that sets nothing
// gives an empty Buffer.
Buffer TableOf(GFont* font, uint32_t index) {
  GByteBuffer* out = nullptr;
  font->GetTable(index, 1, &out);
  return Buffer(out);
}

// Only the listed weights are mapped: 400, 500 and in-between values such as 650 give 0. The light
// weights are negative numbers in one byte, so 100 gives 0xFB, which is -5.
uint8_t StrokeWeight(uint16_t weight) {
  switch (weight) {
    case 100: return 0xFB;
    case 200: return 0xFC;
    case 300: return 0xFD;
    case 600: return 1;
    case 700: return 3;
    case 800: return 4;
    case 900: return 5;
    default: return 0;
  }
}

// Copies at most 16 bytes and adds no terminator. A shorter name relies on the header having been
// zeroed beforehand, which both Fill methods do first.
void PutName(uint8_t* at, const RWCString& name) {
  std::memcpy(at, name.Data(), std::min<size_t>(name.Length(), 16));
}

// A label font is known by its blocks' IDs only: it is given no ID of
// its own here.
int32_t FontIdOf(const GFontDownloadStateRef* ref) {
  // The cast gives null for a state of another class, and such a font then counts as having ID 0.
  auto* state = ref ? dynamic_cast<GPcl5eFontState*>(ref->GetState()) : nullptr;
  return state && state->GetLabelFlag() == 0 ? state->GetFontId() : 0;
}

// The glyph of character 32 through the (3,1) subtable, else the (1,0)
// one: a segment lookup in format 4, the byte array of format 0; 0
// otherwise or when the subtable runs past the table.
uint16_t SpaceGlyph(const GByteBuffer* cmapTable) {
  constexpr uint32_t kSpace = 32;
  const uint32_t length = LengthOf(cmapTable);
  if (length < 4) return 0;
  const uint8_t* cmap = cmapTable->GetData();
  // The record count of the table is cut to what its length can hold: 28 bytes have room for (28 -
  // 4) / 8 = 3 records, whatever the count field says.
  const uint32_t records = std::min<uint32_t>(BE16(cmap + 2), (length - 4) / 8);
  uint32_t chosen = 0;
  bool found = false;
  // The wanted pair is the outer loop, so a (3,1) record wins even when a (1,0) record stands
  // before it in the table.
  for (const uint32_t wanted : {0x00030001u, 0x00010000u}) {
    for (uint32_t i = 0; i < records && !found; ++i) {
      const uint8_t* r = cmap + 4 + 8 * i;
      if ((uint32_t{BE16(r)} << 16 | BE16(r + 2)) != wanted) continue;
      chosen = uint32_t{BE16(r + 4)} << 16 | BE16(r + 6);
      found = true;
    }
    if (found) break;
  }
  // The offset is checked before any byte of the subtable is read. Every later read is checked
  // against room, the bytes from the subtable's start to the end of the whole table.
  if (!found || chosen > length || length - chosen < 6) return 0;
  const uint8_t* sub = cmap + chosen;
  const uint32_t room = length - chosen;
  const uint16_t format = BE16(sub);
  if (format == 0) return room >= 6 + 256 ? sub[6 + kSpace] : 0;
  if (format != 4 || room < 14) return 0;
  // This field is twice the number of segments, which makes it the byte length of each parallel
  // array. Clearing the low bit keeps the step of 2 in line with whole entries.
  const uint32_t segX2 = BE16(sub + 6) & ~1u;
  // The four arrays and the 16 bytes of fixed fields must fit before the loop reads them. Three
  // segments give segX2 = 6 and need 16 + 24 = 40 bytes.
  if (16 + 4 * uint64_t{segX2} > room) return 0;
  for (uint32_t i = 0; i < segX2; i += 2) {
    const uint16_t end = BE16(sub + 14 + i);
    // Segments are ordered by end code, so the first one that ends at 32 or later is the only
    // candidate. If it starts after 32, the character has no glyph.
    if (end < kSpace) continue;
    const uint16_t start = BE16(sub + 16 + segX2 + i);
    if (start > kSpace) return 0;
    const uint16_t delta = BE16(sub + 16 + 2 * segX2 + i);
    const uint32_t rangeAt = 16 + 3 * segX2 + i;
    const uint16_t rangeOffset = BE16(sub + rangeAt);
    // The sum is taken modulo 65536, which is how a delta points backwards: 32 + 0xFFE3 is 65539
    // and becomes glyph 3.
    if (rangeOffset == 0) return static_cast<uint16_t>(kSpace + delta);
    // The range offset counts from its own position in the subtable. With rangeAt 40, an offset of
    // 4 and a segment starting at 30, the glyph is read at 40 + 4 + 2 * 2 = 48.
    const uint64_t at = uint64_t{rangeAt} + rangeOffset + 2 * (kSpace - start);
    if (at + 2 > room) return 0;
    const uint16_t glyph = BE16(sub + at);
    // A stored 0 means no glyph and must stay 0; adding the delta would turn it into some other
    // glyph.
    return glyph == 0 ? 0 : static_cast<uint16_t>(glyph + delta);
  }
  return 0;
}

// The tables of the "GT" segment in ascending tag order; "gdir" is an
// empty entry.
struct GtTable {
  // One directory entry: the tag as a big-endian number, the index the font is asked for, and
  // whether the header is given up without the table.
  uint32_t tag;
  uint32_t index;
  bool required;
};
constexpr uint32_t kNoTable = kTTTableCount;
// Positions matter as well as tags: TrueTypeLayout::tables runs parallel to this list, and
// WriteTrueTypeHeader takes "head" as tables[3]. An entry added before it needs that index changed
// too.
constexpr GtTable kGtTables[] = {
    {0x63767420, kTTCvt, false},  {0x6670676D, kTTFpgm, false}, {0x67646972, kNoTable, false},
    {0x68656164, kTTHead, true},  {0x68686561, kTTHhea, true},  {0x686D7478, kTTHmtx, true},
    {0x6D617870, kTTMaxp, true},  {0x70726570, kTTPrep, false}, {0x76686561, kTTVhea, false},
    {0x766D7478, kTTVmtx, false},
};
constexpr uint32_t kGtCount = sizeof kGtTables / sizeof kGtTables[0];
// The ten PANOSE bytes start at byte 32 of "OS/2", so LayOut wants at least 42 bytes of that table
// before it plans the segment.
constexpr uint32_t kPanoseOffset = 32;
constexpr uint32_t kPanoseBytes = 10;

// What a TrueType header holds, sized before it is built.
struct TrueTypeLayout {
  // Parallel to kGtTables and owned by the layout, so that the bytes measured are the very bytes
  // written later. The slot of "gdir" stays empty.
  Buffer tables[kGtCount];
  Buffer os2;
  Buffer pclt;
  bool universal = false;
  bool complete = false;  // head, hhea, hmtx and maxp present
  bool fits = false;      // one command carries it, each size fits its field
  bool panose = false;
  // Directory entries that will be written, "gdir" included, so a complete font has at least five.
  uint32_t entries = 0;
  uint64_t gtSize = 0;
  uint64_t total = 0;
};

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
uint32_t Padded(uint32_t n) { return (n + 3) & ~3u; }

// Fetches and measures the tables but writes nothing. It expects a fresh layout: when a required
// table is missing it returns early and leaves fits false and total 0. The sizes added here must
// match, segment by segment, what WriteTrueTypeHeader writes into a buffer of exactly total bytes.
void LayOut(GFont* font, bool universal, TrueTypeLayout& layout) {
  layout.universal = universal;
  layout.complete = true;
  for (uint32_t i = 0; i < kGtCount; ++i) {
    if (kGtTables[i].index == kNoTable) continue;
    layout.tables[i] = TableOf(font, kGtTables[i].index);
    if (kGtTables[i].required && LengthOf(layout.tables[i].get()) == 0) layout.complete = false;
  }
  if (!layout.complete) return;
  layout.os2 = TableOf(font, kTTOS2);
  layout.pclt = TableOf(font, kTTPCLT);
  // PANOSE only when the bytes lie within "OS/2".
  layout.panose = LengthOf(layout.os2.get()) >= kPanoseOffset + kPanoseBytes;
  uint64_t data = 0;
  for (uint32_t i = 0; i < kGtCount; ++i) {
    const uint32_t length = LengthOf(layout.tables[i].get());
    // An absent optional table gets no entry, while "gdir" gets one without data. WriteGtSegment
    // repeats this test; if the two differed, the entry count and the data offsets would no longer
    // agree with the directory.
    if (kGtTables[i].index != kNoTable && length == 0) continue;
    ++layout.entries;
    data += Padded(length);
  }
  // A directory head of 12 bytes, 16 bytes an entry, then the padded data. Five entries with 1000
  // bytes of data make 12 + 80 + 1000 = 1092.
  layout.gtSize = 12 + 16 * uint64_t{layout.entries} + data;
  const uint64_t head = universal ? 6 : 4;  // identifier and size
  // The second head is the closing segment, which has an identifier and a size but no data.
  uint64_t segments = head + layout.gtSize + head;
  // The three segments "CE", "CC" and "GC" with 8, 8 and 12 bytes of data, written only in the
  // universal format.
  if (universal) segments += 3 * head + 8 + 8 + 12;
  if (layout.panose) segments += head + kPanoseBytes;
  // The 72 fixed bytes come before the segments, a reserved byte and the checksum after them. In
  // the universal format with PANOSE, a "GT" of 1092 bytes gives a total of 1240.
  layout.total = 72 + segments + 2;
  // Outside the universal format a segment size has two bytes, so "GT" may not pass 65535 there
  // even if the command could carry it.
  layout.fits = layout.total <= GPcl5e::kDownloadLimit && (universal || layout.gtSize <= 0xFFFF);
}

// A cursor that lays segments one after another. It checks no bounds: the buffer must have been
// sized for every segment beforehand, with sizes of four bytes in the universal format and two
// otherwise.
class SegmentWriter {
 public:
  SegmentWriter(uint8_t* at, bool universal) : at_(at), universal_(universal) {}
  uint8_t* Begin(const char* id, uint32_t size) {
    at_[0] = static_cast<uint8_t>(id[0]);
    at_[1] = static_cast<uint8_t>(id[1]);
    at_ += 2;
    if (universal_) {
      PutBE32(at_, size);
      at_ += 4;
    } else {
      PutBE16(at_, size);
      at_ += 2;
    }
    uint8_t* data = at_;
    // The cursor passes the data before it is written. The caller fills it through the returned
    // pointer, and bytes it leaves alone keep what the buffer held.
    at_ += size;
    return data;
  }
  void Put(const char* id, std::initializer_list<uint8_t> bytes) {
    uint8_t* data = Begin(id, static_cast<uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), data);
  }
  uint8_t* Position() const { return at_; }

 private:
  uint8_t* at_;
  bool universal_;
};

// Writes the directory and the tables behind it into a zeroed area of gtSize bytes. The padding
// after each table and the empty fields of "gdir" are never written, so they depend on that
// zeroing.
void WriteGtSegment(uint8_t* gt, const TrueTypeLayout& layout) {
  const uint32_t n = layout.entries;
  uint32_t power = 1;
  uint32_t selector = 0;
  // Finds the largest power of two not above n for the directory's search fields. Nine entries
  // give power 8 and selector 3, so the fields are 128, 3 and 144 - 128 = 16.
  while (power * 2 <= n) {
    power *= 2;
    ++selector;
  }
  PutBE32(gt, 0x00010000);
  PutBE16(gt + 4, n);
  PutBE16(gt + 6, 16 * power);
  PutBE16(gt + 8, selector);
  PutBE16(gt + 10, 16 * n - 16 * power);
  uint8_t* entry = gt + 12;
  // Offsets count from the start of the "GT" data, not of the header, and the first table follows
  // directly after the last entry.
  uint32_t offset = 12 + 16 * n;
  for (uint32_t i = 0; i < kGtCount; ++i) {
    const GByteBuffer* table = layout.tables[i].get();
    const uint32_t length = LengthOf(table);
    if (kGtTables[i].index != kNoTable && length == 0) continue;
    PutBE32(entry, kGtTables[i].tag);
    if (length != 0) {
      PutBE32(entry + 4, GPcl5e::TableChecksum(table->GetData(), length));
      PutBE32(entry + 8, offset);
      PutBE32(entry + 12, length);
      std::memcpy(gt + offset, table->GetData(), length);
      offset += Padded(length);
    }
    entry += 16;
  }
}

}  // namespace

// ------------------------------------------------------------- framing

void GPcl5e::ResetSoftFonts() {
  // Starts the bookkeeping afresh. Unlike RemoveDownloadedFonts, it does not call UnloadAll before
  // the list is cleared.
  fontList_.Clear();
  codeMap_.Reset();
  codeMap_.SetMode(GPcl5eCodeMap::kWideCodes);
  nameCounter_ = 0;
  useCounter_ = 0;
  ResetTextState();
}

void GPcl5e::ResetTextState() {
  selection_ = RWCString();
  selectedFontId_ = 0;
  primaryFontId_ = -1;
  lastHeight_ = 0.0f;
  lastSymbolSet_ = 0;
  lastTextPath_ = 0;
  lastAngle_ = 0.0f;
  labelAngle_ = 0.0f;
  printerTextPath_ = 0;
  italicOn_ = 0;
  boldOn_ = 0;
}

void GPcl5e::RemoveDownloadedFonts() {
  // Unloading must come before clearing, since the list is what leads to the fonts that are to be
  // unloaded.
  fontList_.UnloadAll();
  fontList_.Clear();
}

// Deletion goes through the font's state (GPcl5eFontState::Unload).
uint16_t GPcl5e::RemoveFont(GFontDownloadState*) { return 0; }

// -------------------------------------------------------------- helpers

int32_t GPcl5e::DownloadCharacterSet(int32_t encoding) {
  // Encodings 1 and 16 to 23 share character set 2; others pass unchanged, so 16 gives 2 and 24
  // stays 24.
  return encoding == 1 || (encoding >= 16 && encoding <= 23) ? 2 : encoding;
}

// The result brings the sum of all bytes, itself included, to 0 modulo 256. Bytes 0x10 and 0xF8
// add up to 0x108, so the checksum is 0xF8.
uint8_t GPcl5e::HeaderChecksum(const uint8_t* bytes, uint32_t count) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<uint8_t>(0u - sum);
}

// Word by word: a shift by each byte's place lets clang vectorise the sum
// through the floating-point unit (a power of two made as a float's
// exponent), which the kernel-mode library must not use.
uint32_t GPcl5e::TableChecksum(const uint8_t* words, uint32_t count) {
  // Adds big-endian 32-bit words and lets the sum wrap. The five bytes 00 00 00 01 02 give 1 +
  // 0x02000000 = 0x02000001.
  uint32_t sum = 0;
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    sum += uint32_t{words[i]} << 24 | uint32_t{words[i + 1]} << 16 | uint32_t{words[i + 2]} << 8 | words[i + 3];
  }
  // A short last word, padded with zeros.
  if (i < count) sum += uint32_t{words[i]} << 24;
  if (i + 1 < count) sum += uint32_t{words[i + 1]} << 16;
  if (i + 2 < count) sum += uint32_t{words[i + 2]} << 8;
  return sum;
}

void GPcl5e::WriteBytes(const uint8_t* bytes, uint32_t count) {
  if (count == 0 || !bytes) return;
  Write(bytes, static_cast<int32_t>(count));
}

// Evicts until enough is free or an eviction yields nothing, so memory may still be short on
// return. The font being prepared can itself be evicted, which is why the glyph methods test
// IsHeaderSent after calling this.
void GPcl5e::MakeRoom(uint64_t bytes) {
  while (PrinterMemory().GetFree() < bytes) {
    if (fontList_.EvictOne() == 0) break;
  }
}

// Makes id the printer's current font ID, to which the header and character commands that follow
// apply. It stays current, so the glyph loops send it once and not for each character.
void GPcl5e::AssignFontId(int32_t id) {
  EnterPCL(0, false);
  Run("#1B*c%fA%A0D", {id});
}

void GPcl5e::DeleteSoftFont(int32_t id) {
  EnterPCL(0, false);
  Run("#1B*c%fA%A0d2F", {id});
  // Forgetting the selection makes later text select a font again instead of relying on one the
  // printer no longer has.
  if (id == selectedFontId_) {
    selection_ = kNoFont;
    selectedFontId_ = 0;
  }
  primaryFontId_ = -1;
}

// Both scales stay 1 when there is no graphic bundle or it holds no transform. The class is
// checked before the cast.
void GPcl5e::TextScale(float& sx, float& sy) {
  sx = sy = 1.0f;
  GState* bundle = GetState(GGraphicBundle::kKey);
  MPersistentObject* found = bundle ? bundle->FindByClassId(GTransformAttribute::kClassId) : nullptr;
  if (found && found->IsKindOf(GTransformAttribute::kClassId)) {
    const GScalePair scale = static_cast<GTransformAttribute*>(found)->GetScale();
    sx = GScaledFont::UsableScale(scale.x);
    sy = GScaledFont::UsableScale(scale.y);
  }
}

GScaledFont GPcl5e::PageFont(GFont* font) {
  float sx = 1.0f;
  float sy = 1.0f;
  TextScale(sx, sy);
  return GScaledFont(font, sx, sy, GScaledFont::Fineness(font, sx, sy));
}

// -------------------------------------------------------- making a font

GPcl5eFontStateRef* GPcl5e::DownloadFont(GFont* font, int32_t characterSet) {
  // Returns null, and leaves the font's state alone, when there are no metrics or neither kind of
  // capture is available. Otherwise the font owns the returned reference and the font list keeps a
  // clone.
  if (!font || !font->GetMetrics()) return nullptr;
  const int32_t kinds = font->GetFontKind();
  bool trueType = (kinds & GFont::kCaptureTrueType) != 0;
  bool asBitmap = false;
  if (trueType && (kinds & GFont::kCaptureBitmap)) {
    // A header one command cannot carry goes as bitmaps rather than cut
    // (IPA Gothic's tables take about 100 KB).
    TrueTypeLayout layout;
    LayOut(font, IsUniversalFormat(), layout);
    // Only a complete font that is too large turns into bitmaps. One that lacks a required table
    // stays TrueType, and its header then fails to download.
    asBitmap = layout.complete && !layout.fits;
    trueType = !asBitmap;
  }
  if (!trueType && !(kinds & GFont::kCaptureBitmap)) return nullptr;

  auto* ref = new GPcl5eFontStateRef(this);
  char number[16];
  // The running number keeps names apart for fonts of the same face: the twelfth download starts
  // with "12TT" or "12BM", followed by the face name.
  std::snprintf(number, sizeof number, "%d%s", ++nameCounter_, trueType ? "TT" : "BM");
  ref->SetName(RWCString(number) + font->GetFaceName());
  ref->SetKind(trueType ? GFontDownloadState::kTrueType : GFontDownloadState::kBitmap);
  ref->SetExtra(static_cast<uint32_t>(characterSet));
  if (asBitmap) ref->State()->SetTrueTypeAsBitmap();
  // The old state is taken from the font before it is deleted, so the font never points at a
  // deleted one when the new state is set.
  delete font->TakeDownloadState();
  font->SetDownloadState(ref);

  if (trueType) {
    if (DownloadTrueTypeHeader(font)) {
      DownloadInitialGlyphs(font);
    } else {
      // ID 0 marks a font whose header could not be sent, and DownloadTrueTypeGlyphs then sends
      // nothing for it. The use stamp is set here because a failed header download does not set
      // one.
      ref->SetPrinterFontId(0);
      ref->SetUseStamp(NextUseStamp());
    }
  } else {
    GScaledFont scaled = PageFont(font);
    DownloadBitmapHeader(scaled);
  }
  fontList_.Append(*font->GetMetrics(), *font->GetStyle(), ref->Clone());
  return ref;
}

// ------------------------------------------------------- bitmap header

void GPcl5e::FillBitmapHeader(GScaledFont& font, uint8_t* header, bool format20) {
  // The caller provides 68 bytes for format 20 or 72 for format 16; all are zeroed first, so
  // fields not set below are 0. Format 20 carries the resolution in its last four bytes, while
  // DownloadBitmapHeader puts it in a "BR" segment for format 16.
  FontMetricRecord m;
  font.GetMetrics(m);
  std::memset(header, 0, format20 ? 68 : 72);
  PutBE16(header, format20 ? 68 : 72);
  header[2] = format20 ? 20 : 16;
  header[3] = format20 ? 2 : 3;
  PutBE16(header + 6, static_cast<uint16_t>(m.ascent));
  PutBE16(header + 8, static_cast<uint16_t>(m.maxWidth));
  PutBE16(header + 10, static_cast<uint16_t>(m.height + m.internalLeading));
  header[13] = 1;
  PutBE16(header + 14, 21);
  PutBE16(header + 16, 108);
  // A font without a resolution has no point size rather than a division
  // by zero.
  const int32_t yResolution = font.GetYResolution();
  // Whole-number steps: a height of 49 at 300 dots an inch gives 50 * 72 / 300 = 12 points, and
  // the header field becomes 12 * 1200 / 72 = 200.
  const int32_t points = yResolution > 0 ? (font.GetHeight() + 1) * 72 / yResolution : 0;
  PutBE16(header + 18, static_cast<uint32_t>(points * 1200 / 72));
  header[24] = StrokeWeight(m.weight);
  header[25] = static_cast<uint8_t>(FontIdOf(font.GetDownloadState()));
  header[26] = 0xF0;
  header[28] = 2;
  header[30] = 0xF9;
  PutBE16(header + 38, format20 ? 255 : 65535);
  PutName(header + 48, m.faceName);
  if (format20) {
    PutBE16(header + 64, static_cast<uint16_t>(m.xResolution));
    PutBE16(header + 66, static_cast<uint16_t>(m.yResolution));
  } else {
    header[70] = 254;
  }
}

bool GPcl5e::DownloadBitmapHeader(GScaledFont& font) {
  auto* state = dynamic_cast<GPcl5eFontStateRef*>(font.GetDownloadState());
  if (!state) return false;
  int32_t range = int32_t{font.GetLastChar()} - font.GetFirstChar() + 1;
  // A font whose range is empty keeps the codes of one format-20 font.
  if (range < 1) range = 256;
  range = std::min(range, 1024);
  // The field named for a printer font ID holds the number of characters the font has room for,
  // between 1 and 1024. CheckCapacity reads it in that sense.
  state->SetPrinterFontId(static_cast<int16_t>(range));
  // Counts blocks of 256 characters, rounded up, plus one more from 256 characters on. A range of
  // 600 gives 3 + 1 blocks, and one of 200 gives a single block.
  const uint64_t blocks = range < 256 ? 1 : (static_cast<uint64_t>(range) + 255) / 256;
  const uint64_t extra = range < 256 ? 0 : 1;
  const uint64_t estimate = (PrinterMemory().GetFontOverhead() + blocks + extra) * 1024 + 650;
  // Room is made before AssignFontId, because DeleteSoftFont makes the deleted font's ID current
  // and the header would otherwise go to the wrong font.
  MakeRoom(estimate + 8);

  const bool universal = IsUniversalFormat();
  uint8_t header[90] = {};
  // The universal length is 72 fixed bytes, 10 for "BR", 6 for the closing segment, a reserved
  // byte and the checksum: 90 in all.
  const uint32_t length = universal ? 90 : 68;
  FillBitmapHeader(font, header, !universal);
  if (universal) {
    FontMetricRecord m;
    font.GetMetrics(m);
    SegmentWriter segments(header + 72, true);
    uint8_t* resolution = segments.Begin("BR", 4);
    PutBE16(resolution, static_cast<uint16_t>(m.xResolution));
    PutBE16(resolution + 2, static_cast<uint16_t>(m.yResolution));
    segments.Begin("\xFF\xFF", 0);
    header[88] = 0;
    // Covers bytes 64 to 87, that is the last eight fixed bytes and both segments; the reserved
    // byte and the checksum follow.
    header[89] = HeaderChecksum(header + 64, 24);
  }
  AssignFontId(state->GetFontId());
  Run("#1B)s%fA%A0W", {static_cast<int32_t>(length)});
  WriteBytes(header, length);
  state->State()->SetHeaderSent();
  state->AddSize(length);
  state->AddSize(static_cast<uint32_t>(std::min<uint64_t>(estimate, UINT32_MAX)));
  state->SetUseStamp(NextUseStamp());
  return true;
}

// ----------------------------------------------------- TrueType header

void GPcl5e::FillTrueTypeHeader(GFont* font, uint8_t* header, const GByteBuffer* pclt, const GByteBuffer* head) {
  const bool universal = IsUniversalFormat();
  std::memset(header, 0, 72);
  PutBE16(header, 72);
  header[2] = universal ? 16 : 15;
  header[3] = universal ? 3 : 2;
  header[4] = 3;
  // Width and height of the font's bounding box from "head". The cast wraps to 16 bits, so signed
  // corners come out right: an xMax of 2000 and an xMin of -100, read as 65436, give 2100.
  PutBE16(header + 8, static_cast<uint16_t>(U16At(head, 40) - U16At(head, 36)));
  PutBE16(header + 10, static_cast<uint16_t>(U16At(head, 42) - U16At(head, 38)));
  header[13] = 1;
  PutBE16(header + 14, 0x0201);
  uint16_t pitch = 0;
  if (LengthOf(pclt) != 0) {
    // The pitch comes from "PCLT" when there is one. Otherwise it is the advance width of the
    // space glyph, and it stays 0 if "hhea" counts no metrics.
    pitch = U16At(pclt, 8);
  } else {
    const Buffer cmap = TableOf(font, kTTCmap);
    const Buffer hhea = TableOf(font, kTTHhea);
    const Buffer hmtx = TableOf(font, kTTHmtx);
    const uint16_t metrics = U16At(hhea.get(), 34);
    if (metrics != 0) {
      // "hmtx" may hold fewer full entries than there are glyphs, and later glyphs share the last
      // one. With a single entry, space glyph 3 reads entry 0.
      const uint32_t glyph = std::min<uint32_t>(SpaceGlyph(cmap.get()), metrics - 1u);
      pitch = U16At(hmtx.get(), 4 * glyph);
    }
  }
  PutBE16(header + 16, pitch);
  PutBE16(header + 20, U16At(pclt, 10));
  header[23] = 0xE0;
  header[24] = StrokeWeight(font->GetWeight());
  header[25] = static_cast<uint8_t>(FontIdOf(font->GetDownloadState()));
  header[26] = 0xF0;
  header[28] = 2;
  PutBE16(header + 38, universal ? 65535 : 255);
  PutBE16(header + 42, U16At(pclt, 16));
  PutName(header + 48, font->GetFaceName());
  PutBE16(header + 64, U16At(head, 18));
  header[70] = 1;
}

namespace {

// Needs a layout that is complete and fits. Filling the buffer with zeros first supplies the table
// padding and the empty "gdir" fields, and the segments then take up exactly the space LayOut
// counted.
void WriteTrueTypeHeader(GPcl5e& pcl, GFont* font, const TrueTypeLayout& layout, std::vector<uint8_t>& out) {
  out.assign(layout.total, 0);
  pcl.FillTrueTypeHeader(font, out.data(), layout.pclt.get(), layout.tables[3].get());
  SegmentWriter segments(out.data() + 72, layout.universal);
  if (layout.universal) {
    segments.Put("CE", {0, 0, 0, 2, 0xFF, 0xFF, 0, 0});
    segments.Put("CC", {0, 0, 0xFF, 0xFE, 0, 0, 0xFF, 0xFE});
    segments.Put("GC", {0, 0, 0xFF, 0xFF, 0, 1, 0, 0, 0xFF, 0xFE, 0xFF, 0xFF});
  }
  if (layout.panose) {
    std::memcpy(segments.Begin("PA", kPanoseBytes), layout.os2->GetData() + kPanoseOffset, kPanoseBytes);
  }
  WriteGtSegment(segments.Begin("GT", static_cast<uint32_t>(layout.gtSize)), layout);
  segments.Begin("\xFF\xFF", 0);
  const uint32_t reserved = static_cast<uint32_t>(segments.Position() - out.data());
  out[reserved] = 0;
  // Sums from byte 64 up to the reserved byte, so every segment is covered and must be in place by
  // now.
  out[reserved + 1] = GPcl5e::HeaderChecksum(out.data() + 64, reserved - 64);
}

}  // namespace

// Builds the header without sending it, making room or changing the font's state. On failure the
// vector is left empty.
bool GPcl5e::BuildTrueTypeHeader(GFont* font, std::vector<uint8_t>& out) {
  out.clear();
  if (!font) return false;
  TrueTypeLayout layout;
  LayOut(font, IsUniversalFormat(), layout);
  if (!layout.complete || !layout.fits) return false;
  WriteTrueTypeHeader(*this, font, layout, out);
  return true;
}

bool GPcl5e::DownloadTrueTypeHeader(GFont* font) {
  GPcl5eFontStateRef* state = GPcl5eFontStateRef::Of(font);
  if (!state) return false;
  // Asking for the lengths alone spares LayOut from fetching every table of a font that cannot be
  // sent.
  for (const uint32_t index : {kTTHead, kTTHhea, kTTHmtx, kTTMaxp}) {
    if (font->GetTableLength(index) == 0) return false;
  }
  TrueTypeLayout layout;
  LayOut(font, IsUniversalFormat(), layout);
  if (!layout.complete || !layout.fits) return false;
  // Twice the header's size, matching the two AddSize calls below that charge the font for it.
  MakeRoom(2 * layout.total + 6);
  std::vector<uint8_t> header;
  WriteTrueTypeHeader(*this, font, layout, header);
  const auto length = static_cast<uint32_t>(header.size());
  AssignFontId(state->GetFontId());
  Run("#1B)s%fA%A0W", {static_cast<int32_t>(length)});
  WriteBytes(header.data(), length);
  state->State()->SetHeaderSent();
  state->AddSize(length);
  state->AddSize(length);
  state->SetUseStamp(NextUseStamp());
  return true;
}

// ----------------------------------------------------------- characters

void GPcl5e::SendBitmapCharacter(uint16_t code, const GGlyphRect& box, const uint8_t* image, uint32_t rowBytes,
                                 uint32_t rows) {
  // The product fits 32 bits because SendGlyphImage has already checked it against the image
  // length.
  const uint32_t imageBytes = rowBytes * rows;
  // The width sent is that of the padded row: a glyph 20 dots wide in rows of 4 bytes goes as 32
  // dots, and its escapement in quarter dots is 4 * 32 = 128.
  const uint32_t width = rowBytes * 8;
  uint8_t descriptor[16] = {4, 0, 14, 1, 0, 0};
  PutBE16(descriptor + 6, static_cast<uint16_t>(box.x));
  PutBE16(descriptor + 8, static_cast<uint16_t>(box.y));
  PutBE16(descriptor + 10, width);
  PutBE16(descriptor + 12, rows);
  PutBE16(descriptor + 14, 4 * width);
  Run("#1B*c%fA%A0E", {code});
  if (16 + imageBytes <= kDownloadLimit) {
    Run("#1B(s%fA%A0W", {static_cast<int32_t>(16 + imageBytes)});
    WriteBytes(descriptor, 16);
    WriteBytes(image, imageBytes);
    return;
  }
  // The announced count takes in the descriptor, so it has to equal 16 plus kContinuationBytes,
  // the bytes written next.
  Run("#1B(s%fA%A0W", {static_cast<int32_t>(kContinuationLimit)});
  WriteBytes(descriptor, 16);
  WriteBytes(image, kContinuationBytes);
  static constexpr uint8_t kContinued[2] = {4, 1};
  // Each further block has its own two-byte prefix, which is counted in the command but not in the
  // image position.
  for (uint32_t at = kContinuationBytes; at < imageBytes;) {
    const uint32_t n = std::min(imageBytes - at, kContinuationLimit);
    Run("#1B(s%fA%A0W", {static_cast<int32_t>(n + 2)});
    WriteBytes(kContinued, 2);
    WriteBytes(image + at, n);
    at += n;
  }
}

uint32_t GPcl5e::UnsentCodes(const GFontDownloadStateRef& state, const GTextString& codes, uint32_t length) {
  // A code that occurs twice in the string is counted twice, so the result is an upper bound on
  // the characters to send.
  uint32_t unsent = 0;
  // Every string asks this for each of its codes: a byte string of our own
  // state is asked without a call a code.
  const GFontDownloadState* held = state.GetState();
  // The exact type is compared because the direct call below bypasses overriding; a derived state
  // with its own HasCode takes the general path.
  const auto* own = held && typeid(*held) == typeid(GPcl5eFontState) ? static_cast<const GPcl5eFontState*>(held)
                                                                      : nullptr;
  if (own && codes.GetStorageForm() == GTextString::kBytes) {
    const auto* bytes = static_cast<const uint8_t*>(codes.GetUnits());
    for (uint32_t i = 0; i < length; ++i) unsent += own->GPcl5eFontState::HasCode(bytes[i]) ? 0 : 1;
    return unsent;
  }
  for (uint32_t i = 0; i < length; ++i) unsent += state.HasCode(codes.GetCharAt(i)) ? 0 : 1;
  return unsent;
}

uint32_t GPcl5e::CheckCapacity(GFontDownloadStateRef& state, uint32_t count, uint32_t length) {
  // Both values pass through 16 unsigned bits before they are compared. With room for 256, 250
  // held and 10 new, 260 is too many: the font is unloaded and the whole string counts as unsent.
  // The callers then find the header gone and send it again.
  const uint32_t capacity = static_cast<uint16_t>(state.GetPrinterFontId());
  const uint32_t held = static_cast<uint16_t>(state.GetGlyphCount());
  if (capacity >= uint64_t{count} + held) return count;
  state.Unload();
  return length;
}

uint32_t GPcl5e::SendGlyphImage(GScaledFont& font, uint16_t glyph, uint16_t code) {
  GGlyphRect box;
  GByteBuffer* image = nullptr;
  font.GetGlyphBitmap(glyph, 1, box, &image);
  const Buffer hold(image);
  const uint32_t imageLength = LengthOf(image);
  if (imageLength == 0 || box.width <= 0 || box.height <= 0) return 0;
  // A box that overruns its image, or a width whose escapement in quarter
  // dots overflows 16 bits, is skipped.
  const uint32_t rowBytes = (static_cast<uint32_t>(box.width) + 31) / 32 * 4;
  const uint32_t rows = static_cast<uint32_t>(box.height);
  // The escapement limit allows rows of 2044 bytes, which give 65408, but not 2048, which give
  // 65536.
  if (uint64_t{rowBytes} * rows > imageLength || 4 * 8 * uint64_t{rowBytes} > 0xFFFF) return 0;
  SendBitmapCharacter(code, box, image->GetData(), rowBytes, rows);
  return 16 + rowBytes * rows;
}

// The character itself serves as the glyph when the string already holds glyph indices or the font
// has no TrueType capture; otherwise the font looks it up in the string's encoding.
uint16_t GPcl5e::ImageGlyph(GFont* font, const GTextString& text, uint32_t i) {
  const uint16_t c = text.GetCharAt(i);
  const int32_t encoding = text.GetEncoding();
  if (!font || encoding == GTextString::kGlyphIndices || (font->GetFontKind() & GFont::kCaptureTrueType) == 0) {
    return c;
  }
  return static_cast<uint16_t>(font->GetGlyphIndex(c, encoding));
}

void GPcl5e::DownloadBitmapGlyphs(GScaledFont& font, const GTextString& source, const GTextString& codes) {
  auto* state = dynamic_cast<GPcl5eFontStateRef*>(font.GetDownloadState());
  if (!state) return;
  // The two strings run in step: source tells which glyph to draw, codes the code it gets at the
  // printer. The shorter one sets the length.
  const uint32_t length = std::min(source.GetLength(), codes.GetLength());
  uint32_t count = UnsentCodes(*state, codes, length);
  if (count == 0) return;
  // Capacity comes before room, since unloading a full font raises the count that room is made
  // for.
  count = CheckCapacity(*state, count, length);
  const uint64_t height = static_cast<uint64_t>(std::max<int32_t>(font.GetHeight(), 0));
  // Estimates each image as a square one bit deep: a height of 50 takes 6 * 50 = 300 bytes, so ten
  // characters ask for 3000.
  MakeRoom(count * (height / 8) * height);
  // Room made for the characters may have taken this very font: its
  // header goes (again) before any character of it.
  if (!state->State()->IsHeaderSent() && !DownloadBitmapHeader(font)) return;

  uint64_t total = 0;
  bool selected = false;
  for (uint32_t i = 0; i < length; ++i) {
    const uint16_t code = codes.GetCharAt(i);
    // Also catches a code repeated within this string, as AddCode below records the first one
    // sent.
    if (state->HasCode(code)) continue;
    // The font ID is sent with the first character that needs it, so a string with nothing to send
    // leaves the printer's current ID alone.
    if (!selected) {
      AssignFontId(state->GetFontId());
      selected = true;
    }
    state->AddGlyphCount(1);
    const uint32_t sent = SendGlyphImage(font, ImageGlyph(font.GetFont(), source, i), code);
    if (sent == 0) continue;
    total += sent;
    state->AddCode(code);
  }
  state->AddSize(static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)));
}

uint32_t GPcl5e::SendTrueTypeGlyph(GFont* font, GPcl5eFontStateRef* state, uint32_t glyph, uint16_t code,
                                   uint32_t depth) {
  // Recorded before the components are visited, so a glyph that names itself, directly or through
  // others, is found by HasGlyph and not sent again.
  state->State()->AddGlyph(static_cast<uint16_t>(glyph));
  GByteBuffer* data = nullptr;
  font->GetGlyphData(1, glyph, &data);
  const Buffer hold(data);
  uint32_t length = LengthOf(data);
  // Glyph data one command cannot carry goes as an empty character.
  if (length + 10 > kDownloadLimit) length = 0;
  // Eight bytes of prefix, the glyph data, a zero byte and the checksum. For 20 bytes of data the
  // block has 30, the size field says 24, and the checksum at byte 29 covers bytes 4 to 27.
  std::vector<uint8_t> block(length + 10, 0);
  block[0] = 15;
  block[2] = 2;
  block[3] = 15;
  PutBE16(block.data() + 4, length + 4);
  PutBE16(block.data() + 6, glyph);
  if (length != 0) std::memcpy(block.data() + 8, data->GetData(), length);
  block[length + 9] = HeaderChecksum(block.data() + 4, length + 4);
  Run("#1B*c%fA%A0E", {code});
  Run("#1B(s%fA%A0W", {static_cast<int32_t>(block.size())});
  WriteBytes(block.data(), static_cast<uint32_t>(block.size()));
  uint32_t sent = length + 10;

  // A composite glyph needs its components at the printer, under the
  // code of no character; nested composites down to the file's depth.
  const uint8_t* bytes = block.data() + 8;
  // A negative contour count marks a composite glyph. Data shorter than the 10-byte glyph header
  // has no components to read, and that includes glyphs sent empty.
  if (length < 10 || static_cast<int16_t>(BE16(bytes)) >= 0 || depth >= GTTFontFileImp::kMaxComponentDepth) {
    return sent;
  }
  constexpr uint16_t kArgsAreWords = 0x0001;
  constexpr uint16_t kScale = 0x0008;
  constexpr uint16_t kMoreComponents = 0x0020;
  constexpr uint16_t kXYScale = 0x0040;
  constexpr uint16_t kTwoByTwo = 0x0080;
  uint32_t at = 10;
  // The unsigned difference cannot wrap: at starts at 10 with length at least 10, and the loop
  // ends below as soon as at passes length.
  while (length - at >= 4) {
    const uint16_t flags = BE16(bytes + at);
    const uint16_t component = BE16(bytes + at + 2);
    // Moves past the flags, the glyph index, the arguments and the optional transform. Word
    // arguments without a scale make 8 bytes; byte arguments with a two-by-two transform make 14.
    at += 4 + ((flags & kArgsAreWords) ? 4 : 2);
    at += (flags & kTwoByTwo) ? 8 : (flags & kXYScale) ? 4 : (flags & kScale) ? 2 : 0;
    if (!state->State()->HasGlyph(component)) sent += SendTrueTypeGlyph(font, state, component, 0xFFFF, depth + 1);
    if (!(flags & kMoreComponents) || at > length) break;
  }
  return sent;
}

uint32_t GPcl5e::DownloadTrueTypeGlyph(GFont* font, GPcl5eFontStateRef* state, uint32_t glyph, uint16_t code) {
  if (!font || !state) return 0;
  return SendTrueTypeGlyph(font, state, glyph, code, 0);
}

void GPcl5e::DownloadInitialGlyphs(GFont* font) {
  GPcl5eFontStateRef* state = GPcl5eFontStateRef::Of(font);
  if (!state) return;
  uint64_t total = 0;
  bool selected = false;
  // Sends the font ID at most once, and only if some glyph is really going to be sent.
  const auto select = [&] {
    if (!selected) AssignFontId(state->GetFontId());
    selected = true;
  };
  // Glyph 0 goes once under 0xFFFF. DownloadTrueTypeGlyphs relies on this when it skips characters
  // that have no glyph in this format.
  if (IsUniversalFormat()) {
    select();
    state->AddCode(0xFFFF);
    total += DownloadTrueTypeGlyph(font, state, 0, 0xFFFF);
  }
  if (font->GetCharacterSet() == 17) {
    const uint32_t set = state->GetExtra();
    uint16_t code = 0;
    int32_t lookup = 0;
    // Sets 17 and 2 both look up code 165 in encoding 17, and set 16 looks up 0xFF65 in encoding
    // 16. For other sets the code stays 0 and no extra character is sent.
    if (set == 17 || set == 2) {
      code = 165;
      lookup = 17;
    } else if (set == 16) {
      code = 0xFF65;
      lookup = 16;
    }
    if (code != 0) {
      // Marked before the lookup, so a font without this glyph is not asked for the code again.
      state->AddCode(code);
      if (const uint32_t glyph = font->GetGlyphIndex(code, lookup)) {
        select();
        total += DownloadTrueTypeGlyph(font, state, glyph, code);
        state->AddGlyphCount(1);
      }
    }
  }
  state->AddSize(static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)));
}

bool GPcl5e::SendTrueTypeFont(GFont* font) {
  if (!DownloadTrueTypeHeader(font)) return false;
  DownloadInitialGlyphs(font);
  return true;
}

void GPcl5e::DownloadTrueTypeGlyphs(GFont* font, const GTextString& source, const GTextString& codes) {
  GPcl5eFontStateRef* state = GPcl5eFontStateRef::Of(font);
  if (!state) return;
  const uint32_t length = std::min(source.GetLength(), codes.GetLength());
  uint32_t count = UnsentCodes(*state, codes, length);
  // A capacity of 0 is what DownloadFont leaves after a failed header, so no characters are sent
  // for such a font.
  if (count == 0 || state->GetPrinterFontId() == 0) return;
  count = CheckCapacity(*state, count, length);
  // A flat 250 bytes a character, so 20 characters ask for 5000. The bytes really sent are charged
  // at the end.
  MakeRoom(uint64_t{count} * 250);
  // An unloaded font goes again whole: header and initial characters.
  if (!state->State()->IsHeaderSent() && !SendTrueTypeFont(font)) return;

  const bool universal = IsUniversalFormat();
  uint64_t total = 0;
  bool selected = false;
  for (uint32_t i = 0; i < length; ++i) {
    const uint16_t code = codes.GetCharAt(i);
    if (state->HasCode(code)) continue;
    state->AddGlyphCount(1);
    // Recorded before the lookup, unlike in DownloadBitmapGlyphs, so a code without a glyph counts
    // as dealt with and is not tried for the next string.
    state->AddCode(code);
    const uint32_t glyph = font->GetGlyphIndex(source.GetCharAt(i), source.GetEncoding());
    // The universal format already has glyph 0 from DownloadInitialGlyphs; in the other format it
    // is sent here under the character's own code.
    if (glyph == 0 && universal) continue;
    if (!selected) {
      AssignFontId(state->GetFontId());
      selected = true;
    }
    total += DownloadTrueTypeGlyph(font, state, glyph, code);
  }
  state->AddSize(static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)));
}
