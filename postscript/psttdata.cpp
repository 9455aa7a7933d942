/*
 * Loads the TrueType tables a Type 42 download needs and answers questions from those copies. The
 * constructor fills loca, the metrics and the list of tables, and the other methods rely on that
 * state. Outlines are the exception: their glyph data is fetched from the font passed in on each
 * call, then decoded recursively with one budget shared by the whole tree. BuildHeader writes the
 * file up to where glyf begins, and the piece methods cut glyf itself at offsets relative to its
 * start, so together they describe one complete font file.
 */
#include "postscript/psttdata.h"

#include <algorithm>
#include <cmath>

#include "jobstream/font.h"
#include "jobstream/ttftfile.h"
#include "rw/byteord.h"

namespace {

using rwbytes::BE16;
using rwbytes::BE32;
using rwbytes::AppendBE16;
using rwbytes::AppendBE32;

// Takes ownership of the buffer GetTable stores through out; the result is null when nothing is
// stored.
std::unique_ptr<GByteBuffer> TableOf(GFont* font, uint32_t index) {
  GByteBuffer* out = nullptr;
  font->GetTable(index, 1, &out);
  return std::unique_ptr<GByteBuffer>(out);
}

// A 16-bit value of a table, 0 past its end.
uint16_t U16(const GByteBuffer* table, uint32_t offset) {
  const uint32_t length = LengthOf(table);
  // The offset is compared first so that the subtraction cannot wrap below zero.
  if (offset > length || length - offset < 2) return 0;
  return BE16(table->GetData() + offset);
}

// Bounded reads of glyph data.
struct Reader {
  const uint8_t* data;
  uint32_t length;
  uint32_t at = 0;
  // Sticky: once a read runs past the end, every later read returns 0 and at stays put. Callers
  // can therefore decode a whole run of fields and test this once afterwards.
  bool failed = false;
  bool Has(uint32_t n) {
    if (length - std::min(at, length) < n) failed = true;
    return !failed;
  }
  uint8_t U8() { return Has(1) ? data[at++] : 0; }
  uint16_t U16() {
    if (!Has(2)) return 0;
    at += 2;
    return BE16(data + at - 2);
  }
  int16_t S16() { return static_cast<int16_t>(U16()); }
  void Skip(uint32_t n) {
    if (Has(n)) at += n;
  }
};

// Component record flags.
constexpr uint16_t kWords = 0x1;
constexpr uint16_t kXYValues = 0x2;
constexpr uint16_t kScale = 0x8;
constexpr uint16_t kMore = 0x20;
constexpr uint16_t kXYScale = 0x40;
constexpr uint16_t kTwoByTwo = 0x80;

// Signed fixed point with 14 fraction bits: 0x4000 gives 1.0, 0x6000 gives 1.5 and 0xC000 gives
// -1.0.
KMDouble F2Dot14(int16_t v) { return KMDouble(v) / 16384.0; }

}  // namespace

GPSTrueType::GPSTrueType(GFont* font) {
  if (!font) return;
  auto head = TableOf(font, kTTHead);
  auto maxp = TableOf(font, kTTMaxp);
  auto hhea = TableOf(font, kTTHhea);
  auto loca = TableOf(font, kTTLoca);
  hmtx_ = TableOf(font, kTTHmtx);
  glyfLength_ = font->GetTableLength(kTTGlyf);
  // Leaving here keeps ok_ false and the glyph count 0. The minimum lengths cover the header
  // fields read below, the last being the 16-bit values at 50 in head, 4 in maxp and 34 in hhea.
  if (LengthOf(head.get()) < 54 || LengthOf(maxp.get()) < 6 || LengthOf(hhea.get()) < 36 || !loca) return;
  const uint16_t upem = U16(head.get(), 18);
  unitsPerEm_ = upem >= 16 ? upem : 2048;
  const bool longLoca = U16(head.get(), 50) != 0;
  glyphCount_ = U16(maxp.get(), 4);
  // Limited to the four-byte records hmtx really holds, so Advance and LeftBearing can index by
  // it; it may come out as 0.
  hMetrics_ = std::min<uint32_t>(U16(hhea.get(), 34), LengthOf(hmtx_.get()) / 4);
  // Only the entries the table holds: a count larger than loca leaves the
  // glyphs past it without outline.
  const uint32_t entrySize = longLoca ? 4 : 2;
  const uint32_t entries = std::min<uint32_t>(glyphCount_ + 1, LengthOf(loca.get()) / entrySize);
  loca_.resize(entries);
  const uint8_t* p = loca->GetData();
  for (uint32_t i = 0; i < entries; ++i) {
    // The short form stores half the offset, so an entry of 300 means byte 600.
    loca_[i] = longLoca ? BE32(p + 4 * i) : uint32_t{BE16(p + 2 * i)} * 2;
  }
  // A kept page's font no longer reaches the file: glyf then ends where
  // loca's last glyph does.
  if (glyfLength_ == 0 && !loca_.empty()) glyfLength_ = *std::max_element(loca_.begin(), loca_.end());
  // The tables the rebuilt file carries, in tag order; glyf is last in the
  // data and its bytes go apart.
  static constexpr uint32_t kTables[] = {kTTCvt, kTTFpgm, kTTHead, kTTHhea, kTTHmtx,
                                         kTTLoca, kTTMaxp, kTTPrep, kTTVhea, kTTVmtx};
  for (const uint32_t index : kTables) {
    auto data = TableOf(font, index);
    if (LengthOf(data.get()) == 0) continue;
    tables_.push_back(Table{GTTFontFileImp::TagOf(index), std::move(data)});
  }
  // More than one entry is required because a glyph's range needs its own offset and the next one.
  ok_ = glyphCount_ > 0 && glyfLength_ > 0 && entries > 1;
}

bool GPSTrueType::GlyphRange(uint32_t glyph, uint32_t& offset, uint32_t& length) const {
  offset = length = 0;
  if (glyph + 1 >= loca_.size()) return false;
  const uint32_t start = loca_[glyph];
  const uint32_t end = loca_[glyph + 1];
  if (start > end || end > glyfLength_) return false;
  offset = start;
  length = end - start;
  return true;
}

uint16_t GPSTrueType::Advance(uint32_t glyph) const {
  if (hMetrics_ == 0) return 0;
  // Glyphs past the last full record share its advance, as in monospaced fonts. With 3 records,
  // glyph 10 uses record 2.
  const uint32_t i = std::min(glyph, hMetrics_ - 1);
  return U16(hmtx_.get(), 4 * i);
}

int16_t GPSTrueType::LeftBearing(uint32_t glyph) const {
  if (glyph < hMetrics_) return static_cast<int16_t>(U16(hmtx_.get(), 4 * glyph + 2));
  // After the full records come bare two-byte bearings. With 3 records, glyph 5 is read at 4 * 3 +
  // 2 * 2 = 16. The sum is 64-bit so that a huge glyph number cannot wrap back into the table.
  const uint64_t at = uint64_t{4} * hMetrics_ + 2 * (uint64_t{glyph} - hMetrics_);
  return at > UINT32_MAX ? 0 : static_cast<int16_t>(U16(hmtx_.get(), static_cast<uint32_t>(at)));
}

// Each call starts with a fresh budget. When this returns false, out may still hold contours
// decoded before the failure, so its contents should not be used.
bool GPSTrueType::Outline(GFont* font, uint32_t glyph, std::vector<Contour>& out) const {
  out.clear();
  static constexpr KMDouble kIdentity[6] = {1, 0, 0, 1, 0, 0};
  Budget budget;
  return Glyph(font, glyph, kIdentity, 0, out, budget);
}

// Appends the glyph's contours to out, transformed by m. A point (x, y) maps to (m0 x + m2 y + m4,
// m1 x + m3 y + m5). Composites call this again for each component with a combined matrix, and any
// failing component fails the whole outline.
bool GPSTrueType::Glyph(GFont* font, uint32_t glyph, const KMDouble m[6], uint32_t depth, std::vector<Contour>& out,
                        Budget& budget) const {
  if (depth > kMaxDepth || !font || budget.reads >= kMaxGlyphReads) return false;
  // Counted for each placement, not each distinct glyph, so a component used twice costs two
  // reads. This also ends cycles that the depth limit alone would let branch widely.
  ++budget.reads;
  GByteBuffer* raw = nullptr;
  font->GetGlyphData(1, glyph, &raw);
  const std::unique_ptr<GByteBuffer> hold(raw);
  const uint32_t length = LengthOf(raw);
  if (length == 0) return raw != nullptr;  // a glyph without outline
  Reader r{raw->GetData(), length};
  const int16_t contours = r.S16();
  // The four 16-bit bounding box values are not needed.
  r.Skip(8);
  if (r.failed) return false;
  if (contours >= 0) {
    std::vector<uint16_t> ends(static_cast<size_t>(contours));
    for (auto& e : ends) e = r.U16();
    if (r.failed) return false;
    // Contours are stored as the index of their last point, so the final entry gives the total:
    // ends of 3 and 7 mean 8 points.
    const uint32_t count = contours == 0 ? 0 : uint32_t{ends.back()} + 1;
    if (budget.points + count > kMaxPoints) return false;
    budget.points += count;
    r.Skip(r.U16());  // instructions
    // Each point takes a flag byte at least: a count beyond the data is
    // refused before anything is allocated for it.
    if (r.failed || count > length - r.at) return false;
    std::vector<uint8_t> flags(count);
    for (uint32_t i = 0; i < count;) {
      const uint8_t f = r.U8();
      flags[i++] = f;
      if (f & 8) {
        // Flag bit 8 is followed by a repeat count. Repeats that would run beyond the last point
        // are dropped.
        for (uint32_t n = r.U8(); n > 0 && i < count; --n) flags[i++] = f;
      }
      if (r.failed) return false;
    }
    std::vector<Point> pts(count);
    // Coordinates are stored as differences and summed here. At most 65536 points with 16-bit
    // steps keep the sum within 32 bits.
    int32_t v = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t f = flags[i];
      // Bit 2 means a one-byte magnitude with bit 16 as its sign: byte 5 gives +5 when set, -5
      // when clear. Without bit 2, a set bit 16 repeats the previous x and stores nothing, while a
      // clear one is followed by a signed 16-bit step.
      if (f & 2) {
        const uint8_t d = r.U8();
        v += (f & 16) ? d : -int32_t{d};
      } else if (!(f & 16)) {
        v += r.S16();
      }
      pts[i].x = v;
      pts[i].on = (f & 1) != 0;
    }
    // All x values precede all y values, so y needs its own pass, with bits 4 and 32 in the roles
    // of 2 and 16.
    v = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t f = flags[i];
      if (f & 4) {
        const uint8_t d = r.U8();
        v += (f & 32) ? d : -int32_t{d};
      } else if (!(f & 32)) {
        v += r.S16();
      }
      pts[i].y = v;
    }
    if (r.failed) return false;
    uint32_t first = 0;
    for (const uint16_t end : ends) {
      // Ends must rise strictly and stay inside pts; a repeated or falling end rejects the glyph.
      if (end < first || end >= count) return false;
      Contour c;
      for (uint32_t i = first; i <= end; ++i) {
        const Point& p = pts[i];
        c.push_back(Point{m[0] * p.x + m[2] * p.y + m[4], m[1] * p.x + m[3] * p.y + m[5], p.on});
      }
      out.push_back(std::move(c));
      first = uint32_t{end} + 1;
    }
    return true;
  }
  // A composite: each component under its own transform, then ours.
  for (bool more = true; more;) {
    const uint16_t flags = r.U16();
    const uint16_t component = r.U16();
    KMDouble dx = 0;
    KMDouble dy = 0;
    if (flags & kWords) {
      dx = r.S16();
      dy = r.S16();
    } else {
      // Short offsets are signed bytes, so 0xFF is -1.
      dx = KMDouble(static_cast<int8_t>(r.U8()));
      dy = KMDouble(static_cast<int8_t>(r.U8()));
    }
    // Points matched instead of offsets: placed at the origin.
    if (!(flags & kXYValues)) dx = dy = 0;
    KMDouble a = 1, b = 0, c = 0, d = 1;
    // At most one scale form is read, in this order of preference. Components tests the flags in
    // the same order; both must agree on the record size or they would lose their place in the
    // data.
    if (flags & kScale) {
      a = d = F2Dot14(r.S16());
    } else if (flags & kXYScale) {
      a = F2Dot14(r.S16());
      d = F2Dot14(r.S16());
    } else if (flags & kTwoByTwo) {
      a = F2Dot14(r.S16());
      b = F2Dot14(r.S16());
      c = F2Dot14(r.S16());
      d = F2Dot14(r.S16());
    }
    if (r.failed) return false;
    // The component's matrix is applied first and the parent's second, which means its offset is
    // also scaled by the parent. With a parent scale of 2, an offset of 10 moves the component by
    // 20.
    const KMDouble inner[6] = {a * m[0] + b * m[2], a * m[1] + b * m[3], c * m[0] + d * m[2],
                             c * m[1] + d * m[3], dx * m[0] + dy * m[2] + m[4], dx * m[1] + dy * m[3] + m[5]};
    if (!Glyph(font, component, inner, depth + 1, out, budget)) return false;
    more = (flags & kMore) != 0;
  }
  return true;
}

// Lists direct components only, in record order with duplicates kept; nested ones need another
// call on their own data. Truncated data yields the components read up to that point, and the list
// stops at 256.
std::vector<uint32_t> GPSTrueType::Components(const uint8_t* data, uint32_t length) {
  std::vector<uint32_t> out;
  if (!data || length < 10 || static_cast<int16_t>(BE16(data)) >= 0) return out;
  Reader r{data, length, 10};
  for (bool more = true; more && out.size() < 256;) {
    const uint16_t flags = r.U16();
    const uint16_t component = r.U16();
    r.Skip((flags & kWords) ? 4 : 2);
    if (flags & kScale) r.Skip(2);
    else if (flags & kXYScale) r.Skip(4);
    else if (flags & kTwoByTwo) r.Skip(8);
    if (r.failed) break;
    out.push_back(component);
    more = (flags & kMore) != 0;
  }
  return out;
}

std::vector<uint32_t> GPSTrueType::Pieces(uint32_t limit, uint32_t maxPieces) const {
  std::vector<uint32_t> starts{0};
  // Boundaries: the loca offsets that lie in glyf, in order, even (a
  // string's odd last byte is padding to the interpreter).
  std::vector<uint32_t> bounds;
  bounds.reserve(loca_.size());
  for (const uint32_t o : loca_) {
    if (o > 0 && o < glyfLength_ && o % 2 == 0) bounds.push_back(o);
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  // The longest even length below limit: 65534 for a limit of 65535. Even cuts keep every start
  // even.
  const uint32_t room = std::max<uint32_t>(limit - 1, 2) & ~1u;
  size_t next = 0;
  uint32_t start = 0;
  while (glyfLength_ - start >= limit) {
    // The last boundary that keeps the piece short enough; without one,
    // the piece is cut where it must be.
    uint32_t cut = 0;
    while (next < bounds.size() && bounds[next] <= start) ++next;
    while (next < bounds.size() && bounds[next] - start <= room) cut = bounds[next++];
    if (cut == 0) cut = start + room;
    start = cut;
    starts.push_back(start);
    if (starts.size() > maxPieces) return {};
  }
  return starts;
}

std::vector<uint8_t> GPSTrueType::BuildHeader() const {
  const uint32_t count = static_cast<uint32_t>(tables_.size()) + 1;
  uint32_t power = 1;
  uint32_t selector = 0;
  // Finds the largest power of two not above the table count, for the directory's binary search
  // fields. Eleven tables give power 8 and selector 3, hence the values 128, 3 and 48.
  while (power * 2 <= count) {
    power *= 2;
    ++selector;
  }
  std::vector<uint8_t> out;
  AppendBE32(out, 0x00010000);
  AppendBE16(out, count);
  AppendBE16(out, power * 16);
  AppendBE16(out, selector);
  AppendBE16(out, count * 16 - power * 16);
  struct Entry {
    uint32_t tag, sum, offset, length;
  };
  std::vector<Entry> entries;
  uint32_t offset = 12 + 16 * count;
  for (const Table& t : tables_) {
    const uint32_t length = t.data->GetLength();
    uint32_t sum = 0;
    const uint8_t* p = t.data->GetData();
    for (uint32_t i = 0; i < length; i += 4) {
      // A short last word is summed as if filled with zeros, matching the padding written after
      // the table.
      uint8_t word[4] = {};
      for (uint32_t k = 0; k < 4 && i + k < length; ++k) word[k] = p[i + k];
      sum += BE32(word);
    }
    entries.push_back(Entry{t.tag, sum, offset, length});
    offset += (length + 3) & ~3u;
  }
  // glyf's checksum is not known without its bytes; the interpreters do
  // not ask for it.
  entries.push_back(Entry{GTTFontFileImp::TagOf(kTTGlyf), 0, offset, glyfLength_});
  // Only the directory is sorted. The offsets were assigned in tables_ order, so the data loop
  // below must walk tables_ and not entries.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  for (const Entry& e : entries) {
    AppendBE32(out, e.tag);
    AppendBE32(out, e.sum);
    AppendBE32(out, e.offset);
    AppendBE32(out, e.length);
  }
  for (const Table& t : tables_) {
    const uint8_t* p = t.data->GetData();
    out.insert(out.end(), p, p + t.data->GetLength());
    while (out.size() % 4 != 0) out.push_back(0);
  }
  return out;
}

// Must stay equal to the size of what BuildHeader returns, which it computes without building it;
// a total beyond 32 bits is capped.
uint32_t GPSTrueType::HeaderSize() const {
  uint64_t size = 12 + 16 * (uint64_t{tables_.size()} + 1);
  for (const Table& t : tables_) size += (uint64_t{t.data->GetLength()} + 3) & ~uint64_t{3};
  return static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
}

const std::vector<uint32_t>& GPSTrueType::GlyfPieces() {
  // A separate flag is needed because an empty list is a valid result and must not trigger the
  // work again.
  if (!piecesMade_) {
    pieces_ = Pieces(65535, 256);
    piecesMade_ = true;
  }
  return pieces_;
}

uint32_t GPSTrueType::PieceEnd(size_t p) {
  const std::vector<uint32_t>& pieces = GlyfPieces();
  if (p >= pieces.size()) return glyfLength_;
  const uint32_t end = p + 1 < pieces.size() ? pieces[p + 1] : glyfLength_;
  // Only the last piece can be odd. A glyf of 1001 bytes in one piece ends at 1002, so the end may
  // lie one byte past the table, and that byte is padding rather than glyph data.
  return pieces[p] + ((end - pieces[p] + 1) & ~1u);
}
