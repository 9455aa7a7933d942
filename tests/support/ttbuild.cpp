/*
 * Builds TrueType data byte by byte, from the big-endian writers up to a whole font file.
 * FontBuilder makes a consistent set of tables from its glyphs and code map, lays the test's
 * replacements over them, and passes the result on to be written behind a table directory. The
 * checksums and the search fields of the directory are left zero.
 */
#include "support/ttbuild.h"

namespace zktest {

void PutBE16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

void PutBE32(Bytes& b, uint32_t v) {
  PutBE16(b, v >> 16);
  PutBE16(b, v & 0xFFFF);
}

// Overwrites two bytes in place without growing the vector, so b must already hold at + 2 bytes.
void SetBE16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

// Makes 18 bytes: a 10-byte header with the box 0, 10, 20, 30, then the end point, the instruction
// count and 4 bytes of point data. As 18 is not a multiple of 4, the glyph needs padding wherever
// glyphs are aligned to 4.
Bytes SimpleGlyph() {
  Bytes g;
  PutBE16(g, 1);
  for (int i = 0; i < 4; ++i) PutBE16(g, 10 * i);
  PutBE16(g, 0);  // end point of the contour
  PutBE16(g, 0);  // no instructions
  g.push_back(0x37);  // one on-curve point, short positive x and y
  g.push_back(5);
  g.push_back(5);
  g.push_back(0);
  return g;
}

// Each pair is a glyph ID and its flags. The arguments are written as two single bytes, so the
// flags passed in must leave out the word-argument bit 0x01.
Bytes CompositeGlyph(const std::vector<std::pair<uint16_t, uint16_t>>& components) {
  Bytes g;
  PutBE16(g, 0xFFFF);
  for (int i = 0; i < 4; ++i) PutBE16(g, 0);
  for (size_t i = 0; i < components.size(); ++i) {
    uint16_t flags = components[i].second;
    if (i + 1 < components.size()) flags |= 0x20;
    PutBE16(g, flags);
    PutBE16(g, components[i].first);
    PutBE16(g, 0);  // byte arguments
    // Flag 0x08 promises one scale value after the arguments; 0x4000 is 1.0 in 2.14 fixed point.
    // Such a component takes 8 bytes instead of 6.
    if (flags & 0x08) PutBE16(g, 0x4000);
  }
  return g;
}

// Gives every code a segment of its own, with equal start and end, so n segments take 16 + 8n
// bytes. The map keeps the codes ascending, as the format requires.
Bytes Cmap4Subtable(const std::map<uint16_t, uint16_t>& codes) {
  std::vector<std::pair<uint16_t, uint16_t>> segments(codes.begin(), codes.end());
  // The format requires a last segment that ends at 0xFFFF, so codes should not contain that value
  // itself.
  segments.emplace_back(0xFFFF, 0);
  const auto n = static_cast<uint32_t>(segments.size());
  Bytes s;
  PutBE16(s, 4);
  PutBE16(s, 16 + 8 * n);
  PutBE16(s, 0);
  PutBE16(s, 2 * n);
  PutBE16(s, 0);
  PutBE16(s, 0);
  PutBE16(s, 0);
  for (auto& [code, glyph] : segments) PutBE16(s, code);
  PutBE16(s, 0);
  for (auto& [code, glyph] : segments) PutBE16(s, code);
  // The reader adds the delta to the code modulo 65536. Code 0x41 for glyph 3 stores 0xFFC2, and
  // 0x41 + 0xFFC2 wraps to 3. For 0xFFFF the delta 1 gives glyph 0.
  for (auto& [code, glyph] : segments) PutBE16(s, code == 0xFFFF ? 1 : (glyph - code) & 0xFFFF);
  // Range offsets of zero tell the reader to use the delta alone, so no glyph array follows.
  for (size_t i = 0; i < n; ++i) PutBE16(s, 0);
  return s;
}

Bytes CmapOf(const std::vector<std::pair<std::pair<uint16_t, uint16_t>, Bytes>>& subtables) {
  Bytes c;
  PutBE16(c, 0);
  PutBE16(c, static_cast<uint32_t>(subtables.size()));
  // Offsets count from the start of the cmap, and the first body follows the 4-byte head and the
  // 8-byte records: at 12 with one subtable, at 20 with two.
  uint32_t at = 4 + 8 * static_cast<uint32_t>(subtables.size());
  for (const auto& [id, body] : subtables) {
    PutBE16(c, id.first);
    PutBE16(c, id.second);
    PutBE32(c, at);
    at += static_cast<uint32_t>(body.size());
  }
  for (const auto& [id, body] : subtables) c.insert(c.end(), body.begin(), body.end());
  return c;
}

std::map<std::string, Bytes> FontBuilder::Tables() const {
  std::map<std::string, Bytes> t;
  const auto count = static_cast<uint32_t>(glyphs.size());
  Bytes glyf, loca;
  for (const Bytes& g : glyphs) {
    // Short entries store half the offset, which is why each glyph below is padded to an even
    // length.
    if (longLoca) PutBE32(loca, static_cast<uint32_t>(glyf.size()));
    else PutBE16(loca, static_cast<uint32_t>(glyf.size() / 2));
    glyf.insert(glyf.end(), g.begin(), g.end());
    if (glyf.size() % 2) glyf.push_back(0);
  }
  // The closing entry marks the end of the last glyph.
  if (longLoca) PutBE32(loca, static_cast<uint32_t>(glyf.size()));
  else PutBE16(loca, static_cast<uint32_t>(glyf.size() / 2));
  t["glyf"] = glyf;
  t["loca"] = loca;
  Bytes head(54, 0);
  SetBE16(head, 0, 1);
  SetBE16(head, 18, 2048);
  SetBE16(head, 36, static_cast<uint16_t>(-100));
  SetBE16(head, 38, static_cast<uint16_t>(-200));
  SetBE16(head, 40, 1000);
  SetBE16(head, 42, 900);
  SetBE16(head, 50, longLoca ? 1 : 0);
  t["head"] = head;
  Bytes maxp(32, 0);
  SetBE16(maxp, 0, 1);
  SetBE16(maxp, 4, count);
  t["maxp"] = maxp;
  // With fewer long metrics than glyphs, the remaining glyphs store a bearing only. Three glyphs
  // with two long metrics make an hmtx of 4 + 4 + 2 = 10 bytes.
  const uint32_t longMetrics = numHMetrics < 0 ? count : static_cast<uint32_t>(numHMetrics);
  Bytes hhea(36, 0);
  SetBE16(hhea, 0, 1);
  SetBE16(hhea, 34, longMetrics);
  t["hhea"] = hhea;
  Bytes hmtx;
  for (uint32_t g = 0; g < count; ++g) {
    if (g < longMetrics) PutBE16(hmtx, 500 + g);
    PutBE16(hmtx, g);
  }
  t["hmtx"] = hmtx;
  Bytes os2(96, 0);
  SetBE16(os2, 64, firstChar);
  SetBE16(os2, 66, lastChar);
  SetBE16(os2, 70, static_cast<uint16_t>(-250));
  t["OS/2"] = os2;
  t["cmap"] = CmapOf({{{3, 1}, Cmap4Subtable(codes)}});
  t["name"] = Bytes(6, 0);
  t["post"] = Bytes(32, 0);
  // Applied last, so a replacement wins, but tables derived from the made ones are not worked out
  // again: replacing glyf leaves loca as it was.
  for (const auto& [tag, bytes] : tables) {
    if (bytes.empty()) t.erase(tag);
    else t[tag] = bytes;
  }
  return t;
}

Bytes FontBuilder::Build() const { return SfntOf(Tables()); }

// Writes the directory and the table data in one pass, in the tag order of the map. Each tag must
// have four characters, since an entry is counted as 16 bytes.
Bytes SfntOf(const std::map<std::string, Bytes>& tables) {
  Bytes out;
  PutBE32(out, 0x00010000);
  PutBE16(out, static_cast<uint32_t>(tables.size()));
  PutBE16(out, 0);
  PutBE16(out, 0);
  PutBE16(out, 0);
  uint32_t at = 12 + 16 * static_cast<uint32_t>(tables.size());
  Bytes data;
  for (const auto& [tag, bytes] : tables) {
    for (char c : tag) out.push_back(static_cast<uint8_t>(c));
    PutBE32(out, 0);
    // Offsets count from the start of the file. With two tables the data starts at 44; a first
    // table of 6 bytes is padded to 8, so the second starts at 52, while the length stored stays
    // 6.
    PutBE32(out, at + static_cast<uint32_t>(data.size()));
    PutBE32(out, static_cast<uint32_t>(bytes.size()));
    data.insert(data.end(), bytes.begin(), bytes.end());
    while (data.size() % 4) data.push_back(0);
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace zktest
