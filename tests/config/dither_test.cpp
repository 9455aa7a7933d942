// Dither matrices: cells, rotated rows, selection, copies and stored forms of
// every version, with forged sizes refused.
#include "config/dither.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "persist/countptr.h"
#include "rw/bfile.h"
#include "rw/factory.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "support/roundtrip.h"
#include "support/tempdir.h"

namespace {
namespace dither_test {

using zktest::StoredForm;

// Checks dither matrices: reading cells, copying rotated rows, choosing a matrix by resolution and
// keys, and restoring stored forms from version 0 up. Stored records are put together by Header
// and Bytes. RestoreInto reads them into a matrix that already has values, which shows the fields
// that a short, old or refused record leaves alone. Select builds candidates in a counted list and
// turns the matrix chosen into its index. Cells lie row by row, so the cell at row r and column c
// has index r * width + c.
const uint8_t kCells4x2[8] = {1, 2, 3, 4, 5, 6, 7, 8};

struct Bytes {
  std::string s;
  Bytes& U16(uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
    return *this;
  }
  Bytes& U32(uint32_t v) { return U16(uint16_t(v & 0xFFFF)).U16(uint16_t(v >> 16)); }
  // Written without a count, because the number of cells follows from width times height in the
  // header.
  Bytes& Cells(const std::vector<uint8_t>& cells) {
    s.append(cells.begin(), cells.end());
    return *this;
  }
};

// A stored matrix up to and with its size: file magic, class id, base part
// (key 3, serial 50), version, width and height.
Bytes Header(uint32_t version, int16_t width, int16_t height) {
  Bytes b;
  b.U32(0x8888).U16(774).U32(1).U32(3).U32(50).U32(version);
  // The casts keep the bit pattern of negative sizes: -1 is stored as FFFF and has to be
  // recognised as negative when read back.
  b.U16(uint16_t(width)).U16(uint16_t(height));
  return b;
}

// Restores bytes (binary-file form) into matrix; answers whether the file
// was left without a failure.
bool RestoreInto(const std::string& bytes, GDitherMatrix& matrix) {
  zktest::TempDir dir;
  const std::string path = dir.File("m.bin");
  // The stream is a temporary and is destroyed at the end of this statement, so the bytes are
  // flushed and the file closed before it is opened again for reading.
  std::ofstream(path, std::ios::binary) << bytes;
  RWBinaryFile file(path.c_str(), "rb");
  ReadIntoObjectFromFile(file, &matrix);
  // A restore that uses up exactly the last byte still counts as good, so AtEnd stands for a read
  // that ran past the end and not for the position.
  return !file.AtEnd() && !file.HasError();
}

TEST(GDitherMatrix, CellsOutsideReadZero) {
  const GDitherMatrix m(4, 2, kCells4x2, 600, 7);
  // The arguments are row and column: row 1, column 3 is index 1 * 4 + 3 = 7, the value 8. Column
  // 4 of row 0 reads 0 and does not run on into the 5 of the next row.
  EXPECT_EQ(m.GetCell(1, 3), 8);
  EXPECT_EQ(m.GetCell(0, 0), 1);
  EXPECT_EQ(m.GetCell(2, 0), 0);
  EXPECT_EQ(m.GetCell(0, 4), 0);
  EXPECT_EQ(GDitherMatrix().GetCell(0, 0), 0);
}

TEST(GDitherMatrix, CopyRotatedRow) {
  const uint8_t cells[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  const GDitherMatrix m(4, 2, cells, 600, 0);
  struct Case {
    uint8_t column, row;
    uint32_t size;
    std::vector<uint8_t> expected;  // what is written
  };
  // The copy starts at the column and wraps round within the row. Column 3 of row 1 gives 80 and
  // then 50, 60, 70, without touching row 0; column 5 counts as 5 % 4 = 1.
  const Case cases[] = {
      {1, 0, 4, {20, 30, 40, 10}},
      {0, 0, 4, {10, 20, 30, 40}},
      {3, 1, 4, {80, 50, 60, 70}},
      {5, 0, 4, {20, 30, 40, 10}},  // column past the width wraps
      {2, 0, 2, {30, 40}},          // cut to the destination
      {3, 0, 3, {40, 10, 20}},
      {1, 0, 9, {20, 30, 40, 10}},  // a larger destination gets one row
      {0, 2, 4, {}},                // no such row
      {0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "column " << int(c.column) << " row " << int(c.row)
                                    << " size " << c.size);
    // Larger than the biggest size asked for and filled with a marker, so writes past the copied
    // bytes can be seen, even those that stay within the stated size.
    std::vector<uint8_t> out(12, 0xEE);
    const uint32_t n = m.CopyRotatedRow(out.data(), c.size, c.column, c.row);
    ASSERT_EQ(n, c.expected.size());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), c.expected);
    for (size_t i = n; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "wrote past the row at " << i;
  }
  uint8_t out[4];
  // An empty matrix has no row 0 and has to answer before it wraps the column, as a remainder by
  // width 0 is undefined.
  EXPECT_EQ(GDitherMatrix().CopyRotatedRow(out, 4, 0, 0), 0u);
  EXPECT_EQ(m.CopyRotatedRow(nullptr, 4, 0, 0), 0u);
}

TEST(GDitherMatrix, CopyCellsNeverPassesTheMatrixOrTheDestination) {
  const GDitherMatrix m(4, 2, kCells4x2, 600, 0);
  struct Case {
    uint8_t a, b;
    uint32_t size;
    uint32_t copied;
  };
  // The number copied is the smallest of a * b, the cell count and the destination size: 255 * 255
  // is cut to 8, and 4 * 2 into 5 bytes gives 5. The 2 x 2 row gets the first four cells in
  // storage order, 1 to 4, not the corner of the matrix.
  const Case cases[] = {{4, 2, 16, 8}, {2, 2, 16, 4}, {255, 255, 16, 8}, {4, 2, 5, 5}, {0, 9, 16, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.a) << " x " << int(c.b) << " into " << c.size);
    std::vector<uint8_t> out(16, 0xEE);
    EXPECT_EQ(m.CopyCells(out.data(), c.size, c.a, c.b), c.copied);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(out[i], i < c.copied ? kCells4x2[i] : 0xEE) << i;
  }
}

TEST(GDitherMatrix, ConstructorsTakeLowBytes) {
  std::vector<uint8_t> cells(2 * 3, 9);
  // Sizes and the first two keys keep only their low byte: 0x102 becomes 2, 0x203 becomes 3, 0x1FF
  // becomes 0xFF. The cell count must come from the cut sizes, as only 2 * 3 bytes are supplied.
  // Resolutions and key C are wider, so 300, 400 and -1 stay as they are.
  const GDitherMatrix m(0x102, 0x203, cells.data(), 300, 400, 0x1FF, 0x105, -1, 17);
  EXPECT_EQ(m.GetWidth(), 2);
  EXPECT_EQ(m.GetHeight(), 3);
  EXPECT_EQ(m.GetXResolution(), 300);
  EXPECT_EQ(m.GetYResolution(), 400);
  EXPECT_EQ(m.GetKeyA(), 0xFF);
  EXPECT_EQ(m.GetKeyB(), 5);
  EXPECT_EQ(m.GetKeyC(), -1);
  EXPECT_EQ(m.GetExtraValue(), 0u);
  EXPECT_EQ(m.GetKey(), 17u);
  EXPECT_EQ(m.GetCells().size(), 6u);
  // Without cells the matrix holds zeros.
  const GDitherMatrix zeros(3, 3, nullptr, 600, 0);
  EXPECT_EQ(zeros.GetCells(), std::vector<uint8_t>(9, 0));
  // This constructor takes a single resolution and uses it for both axes.
  EXPECT_EQ(zeros.GetYResolution(), 600);
}

TEST(GDitherMatrix, CopiesAndEquality) {
  GDitherMatrix m(4, 2, kCells4x2, 600, 600, 1, 2, 3, 8);
  m.SetExtraValue(0xDEADBEEF);
  const GDitherMatrix copy(m);
  // A copy starts with key 0 and a serial number of its own, and Clone gives key 0 as well. Cells
  // and extra value are copied, so here the key is what makes the copy unequal.
  EXPECT_EQ(copy.GetKey(), 0u);
  EXPECT_NE(copy.GetSerial(), m.GetSerial());
  EXPECT_EQ(copy.GetCells(), m.GetCells());
  EXPECT_EQ(copy.GetExtraValue(), 0xDEADBEEFu);
  EXPECT_FALSE(copy.IsEqualTo(&m));  // keys differ
  std::unique_ptr<RWCollectable> clone(m.Clone());
  EXPECT_EQ(static_cast<GDitherMatrix*>(clone.get())->GetKey(), 0u);

  // Made with key 8 like m, since equality includes the key. Its serial number must outlast the
  // assignment.
  GDitherMatrix assigned(1, 1, nullptr, 0, 8);
  const uint32_t serial = assigned.GetSerial();
  assigned = m;
  EXPECT_EQ(assigned.GetSerial(), serial);
  EXPECT_TRUE(assigned.IsEqualTo(&m));

  struct Variant {
    const char* name;
    GDitherMatrix matrix;
  };
  const uint8_t other[8] = {1, 2, 3, 4, 5, 6, 7, 9};
  // Each variant changes one property. The width row is 2 x 4 with the same eight cells, so
  // comparing the cells alone would not tell it from 4 x 2.
  Variant variants[] = {
      {"cell", GDitherMatrix(4, 2, other, 600, 600, 1, 2, 3, 8)},
      {"width", GDitherMatrix(2, 4, kCells4x2, 600, 600, 1, 2, 3, 8)},
      {"x resolution", GDitherMatrix(4, 2, kCells4x2, 300, 600, 1, 2, 3, 8)},
      {"y resolution", GDitherMatrix(4, 2, kCells4x2, 600, 300, 1, 2, 3, 8)},
      {"key A", GDitherMatrix(4, 2, kCells4x2, 600, 600, 9, 2, 3, 8)},
      {"key B", GDitherMatrix(4, 2, kCells4x2, 600, 600, 1, 9, 3, 8)},
      {"key C", GDitherMatrix(4, 2, kCells4x2, 600, 600, 1, 2, 9, 8)},
      {"extra value", GDitherMatrix(4, 2, kCells4x2, 600, 600, 1, 2, 3, 8)},
      {"key", GDitherMatrix(4, 2, kCells4x2, 600, 600, 1, 2, 3, 9)},
  };
  for (Variant& v : variants) {
    SCOPED_TRACE(v.name);
    // The constructors leave the extra value at 0, so it is set on all variants but the one that
    // is meant to differ in it.
    if (std::string(v.name) != "extra value") v.matrix.SetExtraValue(0xDEADBEEF);
    EXPECT_FALSE(v.matrix.IsEqualTo(&m));
  }
}

struct Candidate {
  uint16_t x, y;
  uint8_t a, b;
  int16_t c;
};

// Index of the answer in candidates, or -1.
int Select(const std::vector<Candidate>& candidates, Candidate asked, bool universal,
           int32_t start = -1) {
  // The list owns the matrices and must live until the answer has been compared with the plain
  // pointers in made, which serve only to find the index.
  GCountedPtrVector list;
  std::vector<GDitherMatrix*> made;
  for (const Candidate& c : candidates) {
    made.push_back(new GDitherMatrix(1, 1, nullptr, c.x, c.y, c.a, c.b, c.c, 330));
    list.Append(GCountedPtr(made.back()));
  }
  const GDitherMatrix* found =
      SelectDitherMatrix(asked.x, asked.y, asked.a, asked.b, asked.c, list, start, universal);
  for (size_t i = 0; i < made.size(); ++i) {
    if (made[i] == found) return int(i);
  }
  // A matrix that is none of the candidates gives -2, so it can't pass for the expected -1 of no
  // match.
  return found ? -2 : -1;
}

TEST(SelectDitherMatrix, Cases) {
  struct Case {
    const char* name;
    std::vector<Candidate> candidates;
    Candidate asked;
    bool universal;
    int expected;
  };
  // Resolutions must be equal. Key A 0 matches any value, whether in the candidate or in the
  // request. With the universal flag a candidate needs key C -1 and the key C asked for is
  // ignored, but key A still has to match: asking for C 9 passes over the candidate with C 0 and
  // takes the one with -1.
  const Case cases[] = {
      {"A differs, then matches", {{600, 600, 2, 0, 0}, {600, 600, 1, 0, 0}}, {600, 600, 1, 0, 0}, false, 1},
      {"candidate A 0 matches any", {{600, 600, 0, 0, 0}}, {600, 600, 7, 0, 0}, false, 0},
      {"asked A 0 matches any", {{600, 600, 7, 0, 0}}, {600, 600, 0, 0, 0}, false, 0},
      {"B differs", {{600, 600, 0, 3, 0}}, {600, 600, 0, 4, 0}, false, -1},
      {"C differs", {{600, 600, 0, 0, 5}}, {600, 600, 0, 0, 6}, false, -1},
      {"C equal", {{600, 600, 0, 0, 5}}, {600, 600, 0, 0, 5}, false, 0},
      {"x resolution differs", {{300, 600, 0, 0, 0}}, {600, 600, 0, 0, 0}, false, -1},
      {"y resolution differs", {{600, 300, 0, 0, 0}}, {600, 600, 0, 0, 0}, false, -1},
      {"first match wins", {{600, 600, 0, 0, 0}, {600, 600, 1, 1, 1}}, {600, 600, 1, 1, 1}, false, 0},
      {"universal skips the others", {{600, 600, 0, 0, 0}, {600, 600, 0, 0, -1}}, {600, 600, 0, 0, 9}, true, 1},
      {"universal needs C -1", {{600, 600, 0, 0, 0}}, {600, 600, 0, 0, 0}, true, -1},
      {"universal keeps the other keys", {{600, 600, 2, 0, -1}}, {600, 600, 1, 0, 0}, true, -1},
      {"universal not asked for", {{600, 600, 0, 0, -1}}, {600, 600, 0, 0, 4}, false, -1},
      // Key C 0 asked for matches any candidate's, -1 too.
      {"asked C 0 without the flag", {{600, 600, 0, 0, -1}}, {600, 600, 0, 0, 0}, false, 0},
      {"no candidates", {}, {600, 600, 0, 0, 0}, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Select(c.candidates, c.asked, c.universal), c.expected);
  }
}

TEST(SelectDitherMatrix, StartsAfterThePosition) {
  const std::vector<Candidate> three = {{600, 600, 0, 0, 0}, {300, 300, 0, 0, 0}, {600, 600, 0, 0, 0}};
  EXPECT_EQ(Select(three, {600, 600, 0, 0, 0}, false, -1), 0);
  // The start position itself is left out: after 0 the search looks at index 1, whose resolution
  // is wrong, and answers 2. A start at or past the last index finds nothing.
  EXPECT_EQ(Select(three, {600, 600, 0, 0, 0}, false, 0), 2);
  EXPECT_EQ(Select(three, {600, 600, 0, 0, 0}, false, 2), -1);
  EXPECT_EQ(Select(three, {600, 600, 0, 0, 0}, false, 100), -1);
}

// A list of the configuration may hold other objects: they are passed over.
TEST(SelectDitherMatrix, PassesOverOtherObjects) {
  GCountedPtrVector list;
  // Has the same key, 330, as the matrix after it, so only its class tells that it has to be
  // passed over.
  list.Append(GCountedPtr(new MPersistentObject(330)));
  auto* matrix = new GDitherMatrix(1, 1, nullptr, 600, 0);
  list.Append(GCountedPtr(matrix));
  EXPECT_EQ(SelectDitherMatrix(600, 600, 0, 0, 0, list, -1, false), matrix);
}

TEST(GDitherMatrix, StoredForm) {
  GDitherMatrix m(4, 2, kCells4x2, 600, 300, 1, 2, -1, 330);
  // The highest and the lowest bit are set, so a value cut short or sign-extended on the way would
  // not come back equal.
  m.SetExtraValue(0x80000001u);
  zktest::ExpectRoundTrip(m);
  std::vector<uint8_t> big(255 * 255);
  // 255 x 255 is the largest size accepted. The pattern repeats after 256 cells while a row has
  // 255, so neighbouring rows differ and a shifted row is noticed.
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 13);
  zktest::ExpectRoundTrip(GDitherMatrix(255, 255, big.data(), 1200, 5));
  EXPECT_EQ(std::unique_ptr<RWCollectable>(RWFactoryCreateByStringId("GDitherMatrix"))->ClassId(),
            774);
}

TEST(GDitherMatrix, OlderVersionsKeepTheFieldsTheyLack) {
  const std::vector<uint8_t> cells = {9, 8, 7, 6, 5, 4};
  struct Case {
    uint32_t version;
    Bytes tail;  // after the cells
    uint16_t y;
    uint8_t a;
    uint32_t extra;
    bool restored;  // the size and cells were read
  };
  Bytes v1, v2, v3, v4;
  v1.U16(150);
  v2.U16(150).U32(77);
  // Up to version 2 the single resolution, 150, serves both axes; version 3 adds a separate y of
  // 75. The keys are stored in 16 bits: 0x0102 is cut to key A 2, and 0xFFFF is key C -1.
  v3.U16(150).U32(77).U16(75).U16(0x0102).U16(4).U16(0xFFFF);
  // Version 4 carries the same fields as version 3 and is expected to read in the same way.
  v4 = v3;
  const Case cases[] = {
      {0, {}, 600, 6, 5, false},
      {1, v1, 150, 6, 5, true},
      {2, v2, 150, 6, 77, true},
      {3, v3, 75, 2, 77, true},
      {4, v4, 75, 2, 77, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Bytes data = Header(c.version, 3, 2);
    if (c.version > 0) data.Cells(cells);
    data.s += c.tail.s;
    // Filled with values that no record holds, so a field still showing 6, 7, 8 or 5 afterwards
    // was not read.
    GDitherMatrix m(1, 1, nullptr, 600, 600, 6, 7, 8, 0);
    m.SetExtraValue(5);
    // For version 0 either result is accepted; what counts is that the key was read while size,
    // cells and the other fields stayed the same.
    EXPECT_TRUE(RestoreInto(data.s, m) || c.version == 0);
    EXPECT_EQ(m.GetKey(), 3u);
    EXPECT_EQ(m.GetWidth(), c.restored ? 3 : 1);
    // Row 1, column 2 is the last of the six cells, so all of them were read. In the old 1 x 1
    // matrix that position is outside and reads 0.
    EXPECT_EQ(m.GetCell(1, 2), c.restored ? 4 : 0);
    EXPECT_EQ(m.GetXResolution(), c.restored ? 150 : 600);
    EXPECT_EQ(m.GetYResolution(), c.y);
    EXPECT_EQ(m.GetKeyA(), c.a);
    EXPECT_EQ(m.GetExtraValue(), c.extra);
    if (c.version >= 3) {
      EXPECT_EQ(m.GetKeyB(), 4);
      EXPECT_EQ(m.GetKeyC(), -1);
    } else {
      EXPECT_EQ(m.GetKeyB(), 7);
      EXPECT_EQ(m.GetKeyC(), 8);
    }
  }
}

TEST(GDitherMatrix, SizesOutsideOneTo255AreRefused) {
  // The test has to be made on the full signed 16-bit value: the low byte of -1 is 255, which
  // would pass as a valid width after cutting. A single zero side is refused as well.
  const struct {
    int16_t width, height;
  } sizes[] = {{0, 2}, {2, 0}, {256, 1}, {1, 256}, {-1, 4}, {4, -32768}, {0, 255}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    Bytes data = Header(3, size.width, size.height);
    // The fields after the cells are complete, so the refusal comes from the size and not from
    // missing data. The last 32-bit zero covers the two 16-bit keys A and B.
    data.Cells(std::vector<uint8_t>(16, 1)).U16(600).U32(0).U16(600).U32(0).U16(0);
    for (StoredForm form : {StoredForm::kFile}) {
      // Clears an error left by an earlier restore, so the message checked below belongs to this
      // one.
      RWClearInputErrors();
      bool clean = true;
      EXPECT_EQ(zktest::Restore(data.s, form, &clean), nullptr);
      EXPECT_FALSE(clean);
      EXPECT_EQ(RWLastInputError(), "[STREAM] Bad input stream");
    }
    GDitherMatrix m(4, 2, kCells4x2, 600, 0);
    // A refused size must not reach the existing matrix: it keeps its width and all eight cells.
    EXPECT_FALSE(RestoreInto(data.s, m));
    EXPECT_EQ(m.GetWidth(), 4);
    EXPECT_EQ(m.GetCells(), std::vector<uint8_t>(kCells4x2, kCells4x2 + 8));
  }
}

// The empty matrix of the default constructor restores as it was saved.
TEST(GDitherMatrix, EmptyMatrixRoundTrips) {
  zktest::ExpectRoundTrip(GDitherMatrix());
  GDitherMatrix m(4, 2, kCells4x2, 600, 0);
  // 0 x 0 is accepted, unlike a single zero side, and no cells follow it. Restoring it empties a
  // matrix that had cells, while the resolution is still read.
  Bytes data = Header(3, 0, 0);
  data.U16(300).U32(0).U16(300).U32(0).U16(0);
  EXPECT_TRUE(RestoreInto(data.s, m));
  EXPECT_EQ(m.GetWidth(), 0);
  EXPECT_TRUE(m.GetCells().empty());
  EXPECT_EQ(m.GetXResolution(), 300);
}

// Cells the data cannot fill leave the matrix as it was.
TEST(GDitherMatrix, ShortCellsKeepTheOldCells) {
  Bytes data = Header(3, 4, 4);
  // The header promises 16 cells and only 3 follow. The new cells must be read completely before
  // the size is replaced; otherwise a height of 4 would go with the old eight cells.
  data.Cells({1, 2, 3});
  GDitherMatrix m(4, 2, kCells4x2, 600, 0);
  EXPECT_FALSE(RestoreInto(data.s, m));
  EXPECT_EQ(m.GetHeight(), 2);
  EXPECT_EQ(m.GetCells().size(), 8u);
  EXPECT_EQ(m.GetCell(1, 3), 8);
}

}  // namespace dither_test
}  // namespace
