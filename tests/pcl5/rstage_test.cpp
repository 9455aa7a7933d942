// The raster pipeline: the chain's shape for each selector, vertical and
// horizontal scaling, crops, thresholds and the source modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include "config/color.h"
#include "config/dither.h"
#include "config/grayconv.h"
#include "config/palette.h"
#include "harness/pcl5dec.h"
#include "pcl5/rchain.h"
#include "rw/rwerr.h"

namespace {
namespace rstage_test {

using Bytes = std::vector<uint8_t>;

// Every pixel of row r and column c holds value(r, c).
template <class F>
Bytes Image(uint16_t width, uint16_t height, uint32_t bytesPerPixel, F value) {
  // The width is widened to size_t before the multiplication, so a large image's byte count is not
  // worked out in int.
  Bytes b(size_t(width) * height * bytesPerPixel);
  // The second argument given to value counts bytes, not pixels: with 3 bytes a pixel, c / 3 is
  // the pixel's column. Rows follow one another without padding, so a bitmap built on the result
  // takes width * bytesPerPixel as its stride.
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < width * bytesPerPixel; ++c) b[(size_t(r) * width) * bytesPerPixel + c] = value(r, c);
  return b;
}

struct Row {
  Bytes bytes;
  GRasterRowInfo info;
};

// Pulls rows until one comes back with length 0, which marks the end of the image; limit stops the
// loop for a stage that never says so. The buffer is sized once from RowBytes, so a single stage
// is prepared before it is passed here. Each row's bytes are copied, because the next read writes
// over the buffer. A row with emissions above 1 stands for that many output rows and is one entry
// in the result.
std::vector<Row> ReadAll(GRasterStage& stage, size_t limit = 100000) {
  std::vector<Row> rows;
  Bytes buffer(stage.RowBytes());
  for (size_t i = 0; i < limit; ++i) {
    GRasterRowInfo info;
    EXPECT_EQ(stage.ReadRow(buffer.data(), uint32_t(buffer.size()), info), GRasterStage::kRowRead);
    if (info.length == 0) break;
    rows.push_back({Bytes(buffer.begin(), buffer.begin() + info.length), info});
  }
  return rows;
}

// Right and bottom are exclusive: R(3, 0, 16, 1) covers the 13 columns 3 to 15 of one row.
GRasterRect R(int16_t l, int16_t t, int16_t r, int16_t b) { return GRasterRect{l, t, r, b}; }

// The cells run from 2 to 254 in steps of 4, all different, so a wrong row or column of the matrix
// shows in the bits. A pixel's bit is set where its grey is at least the cell, hence grey 0 sets
// no bit and 255 sets each one; the black and white image further down relies on that. Built on
// the first call and shared by the tests.
const GDitherMatrix& Matrix8() {
  static const GDitherMatrix matrix = [] {
    Bytes cells(64);
    for (uint32_t i = 0; i < 64; ++i) cells[i] = uint8_t(4 * i + 2);
    return GDitherMatrix(8, 8, cells.data(), 600, 1);
  }();
  return matrix;
}

template <class T>
bool Is(const GRasterStage* s) {
  // The cast also accepts classes derived from T, which is how a packbits compressor or a test's
  // own encoder counts as an encoder.
  return dynamic_cast<const T*>(s) != nullptr;
}

// Names the stage kinds of a chain, source first.
std::string Shape(const GRasterChain& chain) {
  std::string out;
  // A stage of none of these kinds would add its separator but no name, so it still makes the
  // string differ from the expected shape.
  for (const GRasterStage* s : chain.Stages()) {
    if (!out.empty()) out += " ";
    if (Is<GRasterSource>(s)) out += "source";
    else if (Is<GScalingStage>(s)) out += "scale";
    else if (Is<GUnscaledStage>(s)) out += "unscaled";
    else if (Is<GCropStage>(s)) out += "crop";
    else if (Is<GThresholdStage>(s)) out += "threshold";
    else if (Is<GRasterEncoder>(s)) out += "encoder";
  }
  return out;
}

// Builds a chain for each case and checks which stages it holds and the rectangle it ends with.
// Where the scaling is left to the printer, the bounds stay at the source's size: 100 x 100
// enlarged to 200 x 200 still gives 100 x 100. With a scaling or unscaled stage they are the
// target's, and after a crop they are the clip's.
TEST(RasterChain, ShapeBySelector) {
  const Bytes pixels = Image(300, 300, 1, [](uint32_t r, uint32_t c) { return uint8_t(r + c); });
  GRowBitmap bitmap(pixels.data(), 300, 300, 300, 8);
  const GRasterClip inside{R(10, 10, 50, 50), true, true};
  const GRasterClip covering{R(-10, -10, 1000, 1000), true, true};
  const GRasterClip twoRects{R(10, 10, 50, 50), true, false};
  // The two selector 2 cases weigh target pixels against source bits. 100 x 100 pixels of 8 bits
  // are 80000 bits, more than the 300 x 200 = 60000 target pixels, so the chain scales and
  // thresholds. 10 x 10 pixels are 800 bits against 10000 target pixels, so the source goes out as
  // it is.
  struct Case {
    const char* what;
    GRasterRect source, target;
    const GRasterClip* clip;
    uint8_t selector;
    bool forced;
    const char* shape;
    GRasterRect bounds;
  } cases[] = {
      {"same size, selector 0: the printer does it", R(0, 0, 100, 100), R(0, 0, 100, 100), nullptr, 0, false,
       "source encoder", R(0, 0, 100, 100)},
      {"enlarging, selector 0: the printer scales", R(0, 0, 100, 100), R(0, 0, 200, 200), nullptr, 0, false,
       "source encoder", R(0, 0, 100, 100)},
      {"shrinking, selector 0", R(0, 0, 100, 100), R(0, 0, 50, 50), nullptr, 0, false, "source scale encoder",
       R(0, 0, 50, 50)},
      {"forced, same size", R(0, 0, 100, 100), R(5, 5, 105, 105), nullptr, 0, true, "source unscaled encoder",
       R(5, 5, 105, 105)},
      // 300 x 300 = 90000 wraps to 24464 in 16 bits, below 200 x 200.
      {"shrinking past 16-bit products", R(0, 0, 300, 300), R(0, 0, 200, 200), nullptr, 0, false,
       "source scale encoder", R(0, 0, 200, 200)},
      {"selector 0 with a clip: scale and crop", R(0, 0, 100, 100), R(0, 0, 100, 100), &inside, 0, true,
       "source scale crop encoder", R(10, 10, 50, 50)},
      {"selector 1", R(0, 0, 100, 100), R(0, 0, 100, 100), nullptr, 1, false,
       "source unscaled threshold encoder", R(0, 0, 100, 100)},
      {"selector 1 with a clip", R(0, 0, 100, 100), R(0, 0, 100, 100), &inside, 1, false,
       "source unscaled crop threshold encoder", R(10, 10, 50, 50)},
      {"a clip covering the image gets no crop", R(0, 0, 100, 100), R(0, 0, 100, 100), &covering, 1, false,
       "source unscaled threshold encoder", R(0, 0, 100, 100)},
      {"a clip of several rectangles gets no crop", R(0, 0, 100, 100), R(0, 0, 100, 100), &twoRects, 1, false,
       "source unscaled threshold encoder", R(0, 0, 100, 100)},
      {"selector 2, shrinking below the bits", R(0, 0, 100, 100), R(0, 0, 300, 200), nullptr, 2, false,
       "source scale threshold encoder", R(0, 0, 300, 200)},
      {"selector 2, more pixels than bits", R(0, 0, 10, 10), R(0, 0, 100, 100), nullptr, 2, false,
       "source encoder", R(0, 0, 10, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GRasterRect target = c.target;
    // Declared before the chain, which gets only its address, so it is destroyed after the chain.
    GGrayConversion grey;
    // The two numbers after the clip are the source mode, as in the SourceModes test, and then the
    // selector.
    GRasterChain chain(&bitmap, c.source, target, c.clip, 0, c.selector, &Matrix8(), new GPackBitsCompressor(),
                       c.forced, &grey);
    EXPECT_EQ(Shape(chain), c.shape);
    EXPECT_EQ(chain.Bounds(), c.bounds);
    EXPECT_NE(chain.Encoder(), nullptr);
  }
}

TEST(RasterChain, EncoderThatCannotPrepareLeavesTheRowsUnencoded) {
  // The width here is in bytes: 2 bytes a row make the 16 one-bit pixels the bitmap is told of.
  const Bytes pixels = Image(2, 4, 1, [](uint32_t r, uint32_t) { return uint8_t(r); });
  GRowBitmap bitmap(pixels.data(), 2, 16, 4, 1);
  GRasterRect target = R(0, 0, 16, 4);
  // Refuses to prepare and fails each read. If the chain kept it as its last stage, ReadAll would
  // report failed reads; dropped, the chain hands on the source's own bytes, {3, 3} for row 3.
  struct Broken : GRasterEncoder {
    Broken() : GRasterEncoder(1, false) {}
    bool Prepare() override { return false; }
    uint32_t ReadRow(uint8_t*, uint32_t, GRasterRowInfo&) override { return kRowFailed; }
  };
  GRasterChain chain(&bitmap, R(0, 0, 16, 4), target, nullptr, 2, 0, nullptr, new Broken, false, nullptr);
  EXPECT_EQ(chain.Encoder(), nullptr);
  const auto rows = ReadAll(chain);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3].bytes, (Bytes{3, 3}));
}

// A column of one 8-bit pixel per row, row r holding r.
struct Column {
  // The member order matters: members are initialised in the order they are declared, the bitmap
  // points into pixels and the source points at the bitmap. The byte of row r and column c is r *
  // 16 + c, so row 1 of a one-pixel column reads 16 and row 2 reads 32.
  Bytes pixels;
  GRowBitmap bitmap;
  GRasterSource source;
  explicit Column(uint16_t rows, uint16_t width = 1)
      : pixels(Image(width, rows, 1, [](uint32_t r, uint32_t c) { return uint8_t(r * 16 + c); })),
        bitmap(pixels.data(), width, width, rows, 8),
        source(&bitmap, R(0, 0, int16_t(width), int16_t(rows)), 2) {
    // EXPECT and not ASSERT, since a fatal assertion returns from its function, which a
    // constructor or a function with a result cannot do that way.
    EXPECT_TRUE(source.Prepare());
  }
};

// The rows of a column scaled to target rows.
std::vector<Row> ScaleColumn(uint16_t rows, int16_t target) {
  // The column lives only in this function; the returned rows hold copies of their bytes, so
  // nothing in them points back at it.
  Column column(rows);
  GScalingStage scaling(R(0, 0, 1, target));
  scaling.SetUpstream(&column.source);
  EXPECT_TRUE(scaling.Prepare());
  return ReadAll(scaling);
}

TEST(RasterStages, VerticalScaling) {
  {
    // Five output rows from two: row 0 is shown 3 times and row 1 twice, starting at output row 3.
    // The extra row goes to the first source row, while across the page the 8-bit case of 2 to 5
    // gives it to the second pixel, so the two directions cannot share one rounding rule.
    const auto rows = ScaleColumn(2, 5);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].info.emissions, 3);
    EXPECT_EQ(rows[1].info.emissions, 2);
    EXPECT_EQ(rows[1].info.row, 3);
  }
  {
    // Shrinking skips source rows: of 0 to 4, rows 0 and 2 are kept, and row 2 holds 2 * 16 = 32.
    const auto rows = ScaleColumn(5, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].bytes[0], 0);
    EXPECT_EQ(rows[1].bytes[0], 2 * 16);
  }
  {
    // More emissions than a count of 8 bits: handed out in parts, none lost.
    const auto rows = ScaleColumn(2, 1300);
    // Each source row covers 650 output rows, which takes at least three parts when a part holds
    // at most 255. Each part's row number must equal the emissions handed out before it, so a gap
    // or an overlap between parts fails here.
    uint32_t total = 0, firstRow = 0;
    for (const Row& r : rows) {
      EXPECT_EQ(r.info.row, int32_t(total));
      total += r.info.emissions;
      if (r.bytes[0] == 0) firstRow += r.info.emissions;
    }
    EXPECT_EQ(total, 1300u);
    EXPECT_EQ(firstRow, 650u);
  }
}

// Column j of the target takes source column columns[j], and the expected maps depend on the pixel
// depth. Below 24 bits they fit j * from / to rounded to the nearest and held at the last column:
// 2 to 5 gives 0, 0.4, 0.8, 1.2, 1.6 and so 0 0 1 1 1. At 24 bits, enlarging rounds down, 0 0 0 1
// 1, and shrinking takes one column less after the first: 5 to 2 gives 2.5, then 2, then 1.
TEST(RasterStages, HorizontalScaling) {
  struct Case {
    uint16_t from, to;
    uint8_t bits;
    std::vector<uint32_t> columns;
  } cases[] = {
      {2, 5, 8, {0, 0, 1, 1, 1}},
      {2, 5, 24, {0, 0, 0, 1, 1}},
      {5, 2, 8, {0, 3}},
      {4, 2, 8, {0, 2}},
      {5, 2, 24, {0, 1}},
      {10, 5, 24, {0, 1, 3, 5, 7}},
      {3, 7, 1, {0, 0, 1, 1, 2, 2, 2}},
      {5, 2, 4, {0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << " at " << int(c.bits));
    // Rounded up to whole bytes: 5 pixels of 4 bits are 20 bits, so 3 bytes.
    const uint32_t bytes = (c.bits * c.from + 7) / 8;
    // Pixel k holds k + 1 (1 bit: alternating 1, 0, 1 ...).
    Bytes pixels(bytes, 0);
    for (uint32_t k = 0; k < c.from; ++k) {
      if (c.bits == 24) for (int i = 0; i < 3; ++i) pixels[3 * k + i] = uint8_t(10 * (k + 1) + i);
      if (c.bits == 8) pixels[k] = uint8_t(k + 1);
      // The left pixel of a byte sits in its high half, so five pixels are stored as 12 34 50 in
      // hex. The 1-bit line below likewise starts at the top bit.
      if (c.bits == 4) pixels[k / 2] |= uint8_t((k + 1) << (k % 2 ? 0 : 4));
      if (c.bits == 1 && k % 2 == 0) pixels[k / 8] |= uint8_t(0x80 >> (k % 8));
    }
    GRowBitmap bitmap(pixels.data(), bytes, c.from, 1, c.bits);
    GRasterSource source(&bitmap, R(0, 0, int16_t(c.from), 1), 2);
    ASSERT_TRUE(source.Prepare());
    GScalingStage scaling(R(0, 0, int16_t(c.to), 1));
    scaling.SetUpstream(&source);
    ASSERT_TRUE(scaling.Prepare());
    EXPECT_EQ(scaling.ColumnMap(), c.columns);
    const auto rows = ReadAll(scaling);
    ASSERT_EQ(rows.size(), 1u);
    // Built from the table's map and not from the stage's, so the map and the copying of pixels
    // are checked apart. Unused bits at the end are expected to be 0: the 1-bit pixels 1 0 1
    // widened from 3 to 7 become 1100111 and one spare bit, CE in hex.
    Bytes expected((c.bits * c.to + 7) / 8, 0);
    for (uint32_t j = 0; j < c.to; ++j) {
      const uint32_t k = c.columns[j];
      if (c.bits == 24) for (int i = 0; i < 3; ++i) expected[3 * j + i] = uint8_t(10 * (k + 1) + i);
      if (c.bits == 8) expected[j] = uint8_t(k + 1);
      if (c.bits == 4) expected[j / 2] |= uint8_t((k + 1) << (j % 2 ? 0 : 4));
      if (c.bits == 1 && k % 2 == 0) expected[j / 8] |= uint8_t(0x80 >> (j % 8));
    }
    EXPECT_EQ(rows[0].bytes, expected);
  }
}

TEST(RasterStages, CropShiftsBitsAndMasksTheLastByte) {
  const Bytes pixels = {0xFF, 0x0F, 0xF0, 0xAA};
  GRowBitmap bitmap(pixels.data(), 4, 32, 1, 1);
  GRasterSource source(&bitmap, R(0, 0, 32, 1), 2);
  ASSERT_TRUE(source.Prepare());
  // The crop takes the image's place on the page from the stage above it, so an unscaled stage
  // stands between it and the source even though nothing is scaled.
  GUnscaledStage unscaled(R(0, 0, 32, 1));
  unscaled.SetUpstream(&source);
  ASSERT_TRUE(unscaled.Prepare());
  // 13 bits are kept, starting inside a byte, so each output byte joins parts of two input bytes.
  // Without the mask the second byte would be 7F, not 78, because the next three bits of the
  // source are ones.
  const GRasterClip clip{R(3, 0, 16, 1), true, true};
  GCropStage crop(&clip);
  crop.SetUpstream(&unscaled);
  ASSERT_TRUE(crop.Prepare());
  const auto rows = ReadAll(crop);
  ASSERT_EQ(rows.size(), 1u);
  // Bits 3 .. 15: 11111 0000 1111, then the last byte keeps its top 5 bits.
  EXPECT_EQ(rows[0].bytes, (Bytes{0xF8, 0x78}));
}

TEST(RasterStages, CropStartRowBeyondSixteenBits) {
  // Two rows enlarged over the whole 16-bit range (65535 rows); the crop
  // starts 65468 rows down, past what a 16-bit start row holds.
  Column column(2);
  // From -32768 to 32767 are 65535 rows, and 32700 + 32768 = 65468 of them lie above the crop. The
  // 67 rows left all come from source row 1, whose byte is 16.
  GScalingStage scaling(R(0, -32768, 1, 32767));
  scaling.SetUpstream(&column.source);
  ASSERT_TRUE(scaling.Prepare());
  const GRasterClip clip{R(0, 32700, 1, 32767), true, true};
  GCropStage crop(&clip);
  crop.SetUpstream(&scaling);
  ASSERT_TRUE(crop.Prepare());
  const auto rows = ReadAll(crop);
  ASSERT_FALSE(rows.empty());
  // A crop numbers its rows from 0 at its own top, not from the top of the scaled image.
  int32_t next = 0;
  for (const Row& r : rows) {
    EXPECT_EQ(r.info.row, next);
    EXPECT_EQ(r.bytes[0], 16);
    next += r.info.emissions;
  }
  EXPECT_EQ(next, 67);
}

TEST(RasterStages, CropBelowAScalingStageDropsTheRowsAbove) {
  Column column(4);
  GScalingStage scaling(R(0, 0, 1, 8));
  scaling.SetUpstream(&column.source);
  ASSERT_TRUE(scaling.Prepare());
  const GRasterClip clip{R(0, 3, 1, 6), true, true};
  GCropStage crop(&clip);
  crop.SetUpstream(&scaling);
  ASSERT_TRUE(crop.Prepare());
  // Rows are spread out by their emissions, so the test fixes what is printed and not how repeats
  // are grouped. Output row 3 is the second showing of source row 1, so the crop starts partway
  // through a repeated row.
  std::vector<uint8_t> values;
  for (const Row& r : ReadAll(crop))
    for (int e = 0; e < r.info.emissions; ++e) values.push_back(r.bytes[0]);
  // Output rows 3, 4, 5 of 0 0 1 1 2 2 3 3 (scaled by 16).
  EXPECT_EQ(values, (std::vector<uint8_t>{16, 32, 32}));
}

// The rows of a column of pixels (one byte a row) scaled to target rows,
// cut by clip where there is one.
std::vector<Row> ScaleColumnRows(const Bytes& pixels, uint16_t rows, int16_t target, const GRasterClip* clip,
                                 GRowBitmap* bitmap = nullptr) {
  GRowBitmap own(pixels.data(), 1, 1, rows, 8);
  // A caller's bitmap stands in for the one built here, which lets a test count the reads; it has
  // to describe the same rows.
  GRasterSource source(bitmap ? bitmap : &own, R(0, 0, 1, int16_t(rows)), 2);
  EXPECT_TRUE(source.Prepare());
  GScalingStage scaling(R(0, 0, 1, target));
  scaling.SetUpstream(&source);
  EXPECT_TRUE(scaling.Prepare());
  if (!clip) return ReadAll(scaling);
  GCropStage crop(clip);
  crop.SetUpstream(&scaling);
  EXPECT_TRUE(crop.Prepare());
  return ReadAll(crop);
}

// A bitmap that counts the rows read from it.
class CountingBitmap : public GRowBitmap {
 public:
  using GRowBitmap::GRowBitmap;
  uint32_t GetScanline(uint8_t* buffer, int32_t x0, int32_t x1, int32_t row, uint8_t mode) const override {
    // Counts calls, each of which asks for one row. The method is const, so the counter is
    // mutable.
    ++reads;
    return GRowBitmap::GetScanline(buffer, x0, x1, row, mode);
  }
  mutable int reads = 0;
};

// A crop of a scaled image gives the rows the whole image gives there, and
// reads only the source rows those take: the parts of a clip of many
// rectangles meet, each reading its own rows.
TEST(RasterStages, CropOfAScaledImageIsThatPartOfTheWholeImage) {
  // The crops cover the first and last output rows, two that meet at row 31 (30 to 31, then 31 to
  // 95), one across the change of source row at 650 of 1300, and shrunk images, where source rows
  // are skipped.
  const struct {
    uint16_t rows;
    int16_t target;
    int16_t top, bottom;  // of the crop
  } cases[] = {
      {23, 700, 0, 1},   {23, 700, 45, 46},  {23, 700, 30, 31},  {23, 700, 31, 95}, {23, 700, 699, 700},
      {2, 1300, 700, 702}, {2, 1300, 300, 1000}, {700, 23, 5, 6},  {700, 23, 10, 23}, {13, 5, 1, 4},
      {5, 13, 2, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows to " << c.target << ", " << c.top << " to " << c.bottom);
    const Bytes pixels = Image(1, c.rows, 1, [](uint32_t r, uint32_t) { return uint8_t(r); });
    std::vector<uint8_t> whole;
    for (const Row& r : ScaleColumnRows(pixels, c.rows, c.target, nullptr)) {
      for (int e = 0; e < r.info.emissions; ++e) whole.push_back(r.bytes[0]);
    }
    // Fatal, because the expected part is cut from whole by position below and would run past the
    // end of a shorter one.
    ASSERT_EQ(whole.size(), size_t(c.target));
    const GRasterClip clip{R(0, c.top, 1, c.bottom), true, true};
    CountingBitmap bitmap(pixels.data(), 1, 1, c.rows, 8);
    std::vector<uint8_t> part;
    for (const Row& r : ScaleColumnRows(pixels, c.rows, c.target, &clip, &bitmap)) {
      EXPECT_EQ(r.info.row, int32_t(part.size()));
      for (int e = 0; e < r.info.emissions; ++e) part.push_back(r.bytes[0]);
    }
    EXPECT_EQ(part, std::vector<uint8_t>(whole.begin() + c.top, whole.begin() + c.bottom));
    // Dropping equal neighbours leaves one value for each source row shown. The bytes of the
    // 700-row image repeat after 256 rows, but shrunk to 23 its neighbours are about 30 source
    // rows apart and still differ. A source row whose repeats come in several parts must still be
    // read just once.
    std::vector<uint8_t> distinct = part;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    // One read a row shown (a shrunk image's skipped rows are not read).
    EXPECT_EQ(bitmap.reads, int(distinct.size()));
  }
}

TEST(RasterStages, ThresholdPhasesAndRepeats) {
  // A flat grey row repeated 3 times at top -5: matrix rows 3, 4, 5.
  const Bytes pixels(16, 100);
  GRowBitmap bitmap(pixels.data(), 16, 16, 1, 8);
  GRasterSource source(&bitmap, R(0, 0, 16, 1), 2);
  ASSERT_TRUE(source.Prepare());
  GScalingStage scaling(R(2, -5, 18, -2));
  scaling.SetUpstream(&source);
  ASSERT_TRUE(scaling.Prepare());
  GThresholdStage threshold(R(2, -5, 18, -2), &Matrix8(), nullptr);
  threshold.SetUpstream(&scaling);
  ASSERT_TRUE(threshold.Prepare());
  const auto rows = ReadAll(threshold);
  ASSERT_EQ(rows.size(), 3u);
  // The one grey row with 3 emissions comes out as three rows of one emission each, since each
  // lies under another row of the matrix and gets its own dots.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].info.emissions, 1);
    Bytes expected(2, 0);
    // The matrix is anchored to the page and not to the image: -5 modulo 8 is 3, although % in C++
    // gives -5. The left edge at 2 shifts the columns in the same way.
    const uint32_t mrow = uint32_t(3 + i);
    for (uint32_t x = 0; x < 16; ++x)
      if (100 >= Matrix8().GetCell(uint8_t(mrow), uint8_t((x + 2) % 8))) expected[x / 8] |= uint8_t(0x80 >> (x % 8));
    EXPECT_EQ(rows[i].bytes, expected) << "row " << i;
  }
  ASSERT_NE(threshold.Palette(), nullptr);
  // A set bit is white and a clear one black, which matches bits being set for the lighter greys.
  EXPECT_EQ(threshold.Palette()->At(0)->ToRGBColor().GetRed(), 0);
  EXPECT_EQ(threshold.Palette()->At(1)->ToRGBColor().GetRed(), 255);
}

TEST(RasterStages, ThresholdLooksUpPaletteGreys) {
  // 4-bit indices 0 .. 3: black, dark, light, white.
  const GRGBColor c0(0, 0, 0, 0), c1(60, 60, 60, 0), c2(200, 200, 200, 0), c3(255, 255, 255, 0);
  const GPaletteTable palette(std::vector<const GColor*>{&c0, &c1, &c2, &c3});
  // The indices 0 1 2 3 stand for greys 0, 60, 200 and 255, of which the last two reach 128: bits
  // 0011, so 30 in hex. Compared as plain numbers, the indices would set no bit at all.
  const Bytes pixels = {0x01, 0x23};
  GRowBitmap bitmap(pixels.data(), 2, 4, 1, 4, &palette);
  GRasterSource source(&bitmap, R(0, 0, 4, 1), 2);
  ASSERT_TRUE(source.Prepare());
  const uint8_t cells[1] = {128};
  const GDitherMatrix flat(1, 1, cells, 600, 1);
  GThresholdStage threshold(R(0, 0, 4, 1), &flat, nullptr);
  threshold.SetUpstream(&source);
  ASSERT_TRUE(threshold.Prepare());
  const auto rows = ReadAll(threshold);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].bytes, (Bytes{0x30}));
}

// Hands on its upstream's rows cut short by a byte, while declaring the
// upstream's size: a stage that reads a row must refuse it, not read on.
class ShortRows : public GRasterStage {
 public:
  // Keeps a plain pointer and does not own the stage, which must outlive it and be prepared first,
  // as Prepare only passes on its readiness.
  explicit ShortRows(GRasterStage* real) : real_(real) {}
  uint32_t ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) override {
    const uint32_t r = real_->ReadRow(buffer, capacity, info);
    // A length of 0 is the end of the image and is left as it is.
    if (info.length > 0) --info.length;
    return r;
  }
  bool Prepare() override { return ready_ = real_->IsReady(); }
  uint32_t RowBytes() const override { return real_->RowBytes(); }
  GRasterRect Bounds() const override { return real_->Bounds(); }
  uint8_t BitsPerPixel() const override { return real_->BitsPerPixel(); }
  const GPaletteTable* Palette() const override { return real_->Palette(); }

 private:
  GRasterStage* real_;
};

TEST(RasterStages, RowsShorterThanDeclaredAreRefused) {
  // The crop reads through the row's last byte.
  const GRasterClip clip{R(1, 0, 16, 1), true, true};
  // Each stage sees a row of 15 bytes where 16 pixels of 8 bits need 16. The crop sits on an
  // unscaled stage for its rectangle, so there the short length has to come through that stage
  // unchanged.
  struct Case {
    const char* what;
    std::function<GRasterStage*()> make;
    bool sized;  // takes its rectangle from a scaling stage above it
    const char* message;
  } cases[] = {
      {"scaling across", [] { return new GScalingStage(R(0, 0, 5, 1)); }, false,
       "Raster row of 15 bytes is shorter than its 16 bytes"},
      {"crop", [&clip] { return new GCropStage(&clip); }, true,
       "Raster row of 15 bytes is shorter than its 16 bytes"},
      {"threshold", [] { return new GThresholdStage(R(0, 0, 16, 1), &Matrix8(), nullptr); }, false,
       "Raster row of 15 bytes is shorter than its 16 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Column column(1, 16);
    ShortRows shortRows(&column.source);
    ASSERT_TRUE(shortRows.Prepare());
    GUnscaledStage unscaled(R(0, 0, 16, 1));
    unscaled.SetUpstream(&shortRows);
    ASSERT_TRUE(unscaled.Prepare());
    std::unique_ptr<GRasterStage> stage(c.make());
    stage->SetUpstream(c.sized ? static_cast<GRasterStage*>(&unscaled) : &shortRows);
    ASSERT_TRUE(stage->Prepare());
    // The last error outlives a read, so it is cleared for each case; otherwise a message from an
    // earlier one could satisfy the comparison.
    RWClearInputErrors();
    // The 16 spare bytes make the buffer larger than a row, so the refusal comes from the row's
    // length and not from a lack of room.
    Bytes buffer(stage->RowBytes() + 16);
    GRasterRowInfo info;
    EXPECT_EQ(stage->ReadRow(buffer.data(), uint32_t(buffer.size()), info), GRasterStage::kRowFailed);
    EXPECT_EQ(RWLastInputError(), c.message);
  }
}

TEST(RasterStages, SourceModes) {
  // One 24-bit pixel stored blue 10, green 20, red 30.
  const Bytes pixel = {10, 20, 30};
  GRowBitmap bitmap(pixel.data(), 3, 1, 1, 24);
  GGrayConversion grey;
  bitmap.SetGreyConverter(&grey);
  // Fixed takes red, green, blue while the pixel is stored blue first. Swapped channels in the
  // source's grey read would show up as another level.
  const uint8_t g = uint8_t(GGrayConversion::Fixed(30, 20, 10));
  struct Case {
    uint8_t mode;
    Bytes bytes;
    uint8_t bits;
  } cases[] = {{0, {g}, 8}, {1, {uint8_t(~g)}, 8}, {4, {uint8_t(~g)}, 8}, {2, {10, 20, 30}, 24}, {3, {30, 20, 10}, 24}};
  for (const Case& c : cases) {
    GRasterSource source(&bitmap, R(0, 0, 1, 1), c.mode);
    ASSERT_TRUE(source.Prepare());
    EXPECT_EQ(source.BitsPerPixel(), c.bits);
    const auto rows = ReadAll(source);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].bytes, c.bytes) << int(c.mode);
  }
  // Grey levels (8 bits without a palette, a grey job's bands) are read as
  // they are, and inverted with the grey reads of deeper pixels.
  const Bytes level = {77};
  GRowBitmap levels(level.data(), 1, 1, 1, 8);
  // Inverting takes the level from 255: 77 becomes 178. Mode 2 hands on the stored byte, which
  // here is the same as the grey read of mode 0.
  const Case greyCases[] = {{0, {77}, 8}, {1, {uint8_t(~77)}, 8}, {4, {uint8_t(~77)}, 8}, {2, {77}, 8}};
  for (const Case& c : greyCases) {
    GRasterSource source(&levels, R(0, 0, 1, 1), c.mode);
    ASSERT_TRUE(source.Prepare());
    EXPECT_EQ(source.BitsPerPixel(), c.bits);
    EXPECT_EQ(source.Palette(), nullptr);
    const auto rows = ReadAll(source);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].bytes, c.bytes) << int(c.mode);
  }
  // Mode 1 inverts a palette; a source rectangle past the bitmap is cut.
  const GRGBColor red(200, 0, 0, 0);
  const GPaletteTable palette(std::vector<const GColor*>{&red});
  const Bytes index = {0};
  // With a palette the inversion is made in the colours and not in the indices: red 200 becomes 55
  // and green 0 becomes 255.
  GRowBitmap indexed(index.data(), 1, 1, 1, 8, &palette);
  GRasterSource source(&indexed, R(-5, -5, 40, 40), 1);
  ASSERT_TRUE(source.Prepare());
  EXPECT_EQ(source.Bounds(), R(0, 0, 1, 1));
  EXPECT_EQ(source.Palette()->At(0)->ToRGBColor().GetRed(), 55);
  EXPECT_EQ(source.Palette()->At(0)->ToRGBColor().GetGreen(), 255);
}

TEST(RasterChain, ColourImageToThresholdedPackBits) {
  // Left half white, right half black: 1 bits then 0 bits after threshold.
  const uint16_t w = 40, h = 6;
  // c counts bytes, so c / 3 < 20 makes the first 20 of the 40 pixels white in all three channels.
  const Bytes pixels = Image(w, h, 3, [](uint32_t, uint32_t c) { return uint8_t(c / 3 < 20 ? 255 : 0); });
  GRowBitmap bitmap(pixels.data(), 3 * w, w, h, 24);
  GRasterRect target = R(0, 0, w, h);
  GGrayConversion grey;
  GRasterChain chain(&bitmap, R(0, 0, w, h), target, nullptr, 1, 1, &Matrix8(), new GPackBitsCompressor(), true,
                     &grey);
  EXPECT_EQ(chain.BitsPerPixel(), 1);
  const auto rows = ReadAll(chain);
  ASSERT_EQ(rows.size(), h);
  for (const Row& r : rows) {
    // Each row is decoded by itself, so none may depend on the one before. 40 bits make 5 bytes,
    // and the change after 20 pixels falls in the middle of the third, giving 0F.
    Bytes back;
    ASSERT_TRUE(zktest::DecodePackBits(r.bytes.data(), r.bytes.size(), back));
    // Mode 1 inverts: white becomes 0, black 255, so 0 bits then 1 bits.
    EXPECT_EQ(back, (Bytes{0x00, 0x00, 0x0F, 0xFF, 0xFF}));
  }
}

}  // namespace rstage_test
}  // namespace

namespace {
namespace rstage_test {

// Grey rows of every width round the sixteen pixels thresholded at once,
// without a palette, with the 256 greys in order and with greys out of
// order: each pixel set where its grey meets the matrix cell.
TEST(RasterStages, ThresholdOfGreyRowsOfAnyWidth) {
  std::vector<GRGBColor> ramp, reversed;
  // Both vectors are filled before the loop below takes addresses, as a vector that grows moves
  // its elements and would leave the pointers dangling.
  for (int i = 0; i < 256; ++i) {
    ramp.emplace_back(uint8_t(i), uint8_t(i), uint8_t(i), 0);
    reversed.emplace_back(uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i), 0);
  }
  std::vector<const GColor*> rampColours, reversedColours;
  for (int i = 0; i < 256; ++i) {
    rampColours.push_back(&ramp[size_t(i)]);
    reversedColours.push_back(&reversed[size_t(i)]);
  }
  const GPaletteTable rampPalette(rampColours), reversedPalette(reversedColours);
  const GPaletteTable* palettes[] = {nullptr, &rampPalette, &reversedPalette};
  for (const GPaletteTable* palette : palettes) {
    // The widths fall just below, on and just above multiples of 16, and 45 leaves 13 pixels after
    // two full groups, so both the grouped pixels and the rest of a row are compared.
    for (uint32_t width : {1u, 15u, 16u, 17u, 31u, 33u, 45u, 64u}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " palette " << (palette == &reversedPalette ? 2 : palette ? 1 : 0));
      Bytes pixels(width);
      // The step of 73 scatters the greys over the range, and no value repeats within a row of up
      // to 64 pixels.
      for (uint32_t x = 0; x < width; ++x) pixels[x] = uint8_t((x * 73 + 11) % 256);
      GRowBitmap bitmap(pixels.data(), width, width, 1, 8, palette);
      GRasterSource source(&bitmap, R(0, 0, int16_t(width), 1), 2);
      ASSERT_TRUE(source.Prepare());
      GThresholdStage threshold(R(0, 0, int16_t(width), 1), &Matrix8(), nullptr);
      threshold.SetUpstream(&source);
      ASSERT_TRUE(threshold.Prepare());
      const auto rows = ReadAll(threshold);
      ASSERT_EQ(rows.size(), 1u);
      Bytes expected((width + 7) / 8, 0);
      for (uint32_t x = 0; x < width; ++x) {
        // The reversed palette turns index p into grey 255 - p, so a threshold that compared the
        // index itself would fail here while still passing with the ramp.
        const uint8_t grey = palette == &reversedPalette ? uint8_t(255 - pixels[x]) : pixels[x];
        if (grey >= Matrix8().GetCell(0, uint8_t(x % 8))) expected[x / 8] |= uint8_t(0x80 >> (x % 8));
      }
      // Whole bytes are compared, so the spare bits must be 0: width 17 gives 3 bytes, the last
      // with 7 unused bits.
      EXPECT_EQ(rows[0].bytes, expected);
    }
  }
}

}  // namespace rstage_test
}  // namespace
