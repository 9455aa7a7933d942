// What a vertical ("@") face does to its glyphs: the characters that stand
// upright in a column (the wide ones of East Asian scripts) are turned a
// quarter anticlockwise, so that text set at 270 degrees shows them
// upright, and take their vertical forms from the font's GSUB "vert"
// feature (single substitutions, also behind extension lookups). Other
// characters lie along the line as in the horizontal face.
//
// The GSUB table is untrusted: every offset is checked against the table,
// and a table that does not read gives no substitutions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zkeng {

// Characters that a column sets upright.
bool IsUprightInColumn(char32_t c);

class VerticalForms {
 public:
  VerticalForms() = default;
  // The GSUB table's bytes (borrowed for the object's life); empty: none.
  VerticalForms(const uint8_t* gsub, size_t size);
  // The glyph after the feature's lookups in their order; the glyph itself
  // when none covers it.
  uint32_t Substitute(uint32_t glyph) const;
  bool Empty() const { return subtables_.empty(); }

 private:
  // Offsets of the single-substitution subtables of the feature's lookups,
  // each lookup's in its order; a new lookup starts at a marker.
  struct Subtable {
    uint32_t offset;
    bool firstOfLookup;
  };
  bool Covered(uint32_t coverage, uint32_t glyph, uint32_t* index) const;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  std::vector<Subtable> subtables_;
};

}  // namespace zkeng
