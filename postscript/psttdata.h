// GPSTrueType: what the PostScript font download reads of a TrueType font,
// through the font's table and glyph operations: the header values, the
// glyph offsets of loca, the advances of hmtx, the glyph outlines (simple
// and composite, with a bound on the nesting) and the pieces the glyf
// table is cut into for Type 42 strings.
//
// Font data is untrusted: every read is checked against its table, a loca
// entry that leaves glyf or runs backwards makes an empty glyph, and
// outlines are bounded in points and in component depth.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "persist/bytebuf.h"
#include "rw/kmdouble.h"

class GFont;

class GPSTrueType {
 public:
  // Composite glyphs nest at most this deep.
  static constexpr uint32_t kMaxDepth = 8;
  // An outline holds at most this many points.
  static constexpr uint32_t kMaxPoints = 65536;
  // An outline reads at most this many glyphs, components included: a
  // component may be placed many times, so the walk is a tree, and forty
  // copies a level eight levels deep would never end.
  static constexpr uint32_t kMaxGlyphReads = 4096;

  // Integer-computed doubles (kmdouble.h): both libraries place the points
  // alike, without the float unit.
  struct Point {
    KMDouble x = 0;
    KMDouble y = 0;
    bool on = true;
  };
  using Contour = std::vector<Point>;

  // Reads the tables of the font; Ok tells whether it has the ones the
  // downloads need (head, loca, glyf, maxp, hhea, hmtx).
  explicit GPSTrueType(GFont* font);
  bool Ok() const { return ok_; }

  uint16_t UnitsPerEm() const { return unitsPerEm_; }
  uint32_t GlyphCount() const { return glyphCount_; }
  uint32_t GlyfLength() const { return glyfLength_; }
  // The glyph's bytes in glyf: false for a glyph out of range or whose
  // loca entries are bad; length 0 for a glyph without outline.
  bool GlyphRange(uint32_t glyph, uint32_t& offset, uint32_t& length) const;
  uint16_t Advance(uint32_t glyph) const;
  int16_t LeftBearing(uint32_t glyph) const;
  // The glyph's contours in font units, components placed; false when
  // the data is malformed.
  bool Outline(GFont* font, uint32_t glyph, std::vector<Contour>& out) const;
  // The glyphs a composite glyph's data names (empty for a simple one).
  static std::vector<uint32_t> Components(const uint8_t* data, uint32_t length);

  // Where the glyf pieces start (the first at 0); each piece is shorter
  // than limit and ends at a glyph boundary where one can be found.
  // Empty when more than maxPieces would be needed.
  std::vector<uint32_t> Pieces(uint32_t limit, uint32_t maxPieces) const;
  // The font file without glyf data: the tables a Type 42 font needs, each
  // padded to four bytes with its checksum, glyf last with the length
  // given (its bytes are not included).
  std::vector<uint8_t> BuildHeader() const;
  uint32_t HeaderSize() const;
  // The pieces of Type 42 strings (limit 65535, at most 256), made once;
  // empty when glyf needs more.
  const std::vector<uint32_t>& GlyfPieces();
  // The end of piece p in glyf, padded to an even length.
  uint32_t PieceEnd(size_t p);

 private:
  struct Budget {
    uint32_t points = 0;
    uint32_t reads = 0;
  };
  bool Glyph(GFont* font, uint32_t glyph, const KMDouble m[6], uint32_t depth, std::vector<Contour>& out,
             Budget& budget) const;

  bool ok_ = false;
  uint16_t unitsPerEm_ = 2048;
  uint32_t glyphCount_ = 0;
  uint32_t glyfLength_ = 0;
  std::vector<uint32_t> loca_;  // glyphCount_ + 1 offsets
  std::unique_ptr<GByteBuffer> hmtx_;
  uint32_t hMetrics_ = 0;
  struct Table {
    uint32_t tag;
    std::unique_ptr<GByteBuffer> data;
  };
  std::vector<Table> tables_;  // for the rebuilt file, glyf excluded
  std::vector<uint32_t> pieces_;
  bool piecesMade_ = false;
};
