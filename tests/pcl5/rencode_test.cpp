// The row encoders: exact bytes for the cases that decide each method's
// rules, round trips through readers written from the printer language's
// definition, and agreement with the byte-at-a-time encoders.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "harness/pcl5dec.h"
#include "harness/pcl5ref.h"
#include "pcl5/rencode.h"
#include "rw/rwerr.h"

namespace {
namespace rencode_test {

using Bytes = std::vector<uint8_t>;

// Parentheses pick the count-and-value constructor; with braces the same arguments would make a
// vector of two bytes.
Bytes Repeat(size_t n, uint8_t value) { return Bytes(n, value); }

// Joins the parts in the order given, so an expected row can be written as head bytes followed by
// its payload.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Values climb by one and wrap past 255, so no two neighbours are equal and PackBits finds no run
// inside. The start value keeps the last byte apart from what follows: Count(125, 10) ends at 134,
// so zeros appended to it form a run of their own.
Bytes Count(size_t n, uint8_t from = 0) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(from + i);
  return out;
}

// Rows of 8-bit pixels through a source into an encoder; the encoded rows.
struct EncodeRun {
  // Declared before the bitmap, source and scaling stage, which are built one on another, so that
  // it is destroyed after them.
  Bytes pixels;
  uint16_t width = 0;
  uint16_t height = 0;
  std::unique_ptr<GRowBitmap> bitmap;
  std::unique_ptr<GRasterSource> source;
  std::unique_ptr<GScalingStage> scaling;

  // Flattens the rows and links bitmap, source, optional scaling stage and encoder. The first row
  // sets the width, so the rows must all have its length, and an empty list throws at rows.at(0).
  // The checks are EXPECT because gtest's fatal assertions cannot be used in a constructor. The
  // encoder receives a bare pointer to a stage owned here, so this object must live for as long as
  // rows are read.
  EncodeRun(const std::vector<Bytes>& rows, GRasterEncoder& encoder, uint16_t enlarge = 1) {
    width = static_cast<uint16_t>(rows.at(0).size());
    height = static_cast<uint16_t>(rows.size());
    for (const auto& r : rows) pixels.insert(pixels.end(), r.begin(), r.end());
    // One byte per pixel and no gap between rows, which is why the width is passed twice.
    bitmap = std::make_unique<GRowBitmap>(pixels.data(), width, width, height, 8);
    const GRasterRect whole{0, 0, int16_t(width), int16_t(height)};
    source = std::make_unique<GRasterSource>(bitmap.get(), whole, 2);
    EXPECT_TRUE(source->Prepare());
    GRasterStage* up = source.get();
    // Only the height grows, so one source row leaves the scaling stage enlarge times. The member
    // height still counts source rows, and Read would therefore stop early on an enlarged run.
    if (enlarge > 1) {
      scaling = std::make_unique<GScalingStage>(GRasterRect{0, 0, int16_t(width), int16_t(height * enlarge)});
      scaling->SetUpstream(up);
      EXPECT_TRUE(scaling->Prepare());
      up = scaling.get();
    }
    // The upstream is set before Prepare, and RowBytes is asked only after it, since the buffer
    // bound depends on the rows to come.
    encoder.SetUpstream(up);
    EXPECT_TRUE(encoder.Prepare());
  }

  // Reads as many rows as the source holds (an unchanged delta row is empty).
  std::vector<Bytes> Read(GRasterEncoder& encoder, std::vector<GRasterRowInfo>* infos = nullptr) {
    std::vector<Bytes> out;
    Bytes buffer(encoder.RowBytes());
    // Counts rows instead of stopping at a zero length, because an unchanged delta row has length
    // zero just as the end of the data does.
    for (uint16_t r = 0; r < height; ++r) {
      GRasterRowInfo info;
      EXPECT_EQ(encoder.ReadRow(buffer.data(), uint32_t(buffer.size()), info), GRasterStage::kRowRead);
      EXPECT_LE(info.length, encoder.RowBytes());
      // Copied out at once, as the next ReadRow writes over the same buffer. Bytes past
      // info.length may be left from an earlier row.
      out.emplace_back(buffer.begin(), buffer.begin() + info.length);
      if (infos) infos->push_back(info);
    }
    return out;
  }
};

// encoded[i] is the exact output expected for rows[i]. Later rows depend on earlier ones through
// the seed row, so the order of the rows is part of a case.
struct Case {
  const char* what;
  // A maker and not an encoder: the table is shared by the portable and the wide pass, and each
  // pass must start with an encoder that has seen no row.
  std::function<GRasterEncoder*()> make;
  std::vector<Bytes> rows;
  std::vector<Bytes> encoded;
};

// The three makers return a bare pointer that the caller must take over, as the tests do with
// unique_ptr.
GRasterEncoder* PackBits(uint16_t pad = 1, bool invert = false) { return new GPackBitsCompressor(pad, invert); }
// The constructor takes invert before prefix, the reverse of this helper, so the two must be
// swapped here. The padding is fixed at 1, meaning none.
GRasterEncoder* Delta(bool prefix = false, bool invert = false) { return new GDeltaRowCompressor(1, invert, prefix); }
GRasterEncoder* Adaptive(uint16_t pad = 1) { return new GAdaptiveCompressor(pad, false); }

// Puts a control byte before its data: With(0x7F, Count(128)) is a full PackBits literal packet of
// 129 bytes.
Bytes With(uint8_t head, const Bytes& tail) { return Cat({Bytes{head}, tail}); }

// Runs body with the portable PackBits encoder and, where the processor has
// it, with the wide one; both must write the same bytes.
void ForEachPackBitsEncoder(const std::function<void()>& body) {
  for (bool wide : {false, true}) {
    // The return value tells which encoder is now in use, so false after asking for the wide one
    // means that it cannot run here.
    const bool inUse = GPackBitsCompressor::AllowWideEncoder(wide);
    if (!wide) {
      EXPECT_FALSE(inUse);
    }
    if (wide && !inUse) continue;  // not on this processor
    SCOPED_TRACE(wide ? "wide encoder" : "portable encoder");
    body();
  }
  // Leaves the wide encoder allowed for the tests that follow. This is reached even when a fatal
  // assertion fails in body, since that returns from body alone.
  GPackBitsCompressor::AllowWideEncoder(true);
}

// Against the zero seed of a first row exactly one byte differs, so the delta output is one
// command with the offset at. That offset must be below n, as the index is not checked. Offset 40
// does not fit the five offset bits: 31 goes in the command byte and 9 in the next, giving 0x1F,
// 9, 7.
Bytes Changed(size_t n, size_t at, uint8_t value) {
  Bytes row(n, 0);
  row[at] = value;
  return row;
}

// In PackBits a control byte c up to 0x7F is followed by c + 1 literal bytes; above 0x80 the next
// byte is repeated 257 - c times, so 0xFE means 3 and 0x81 means 128. A run of three normally ends
// a literal. After 126 literal bytes, though, the first two zeros fill the packet to its limit of
// 128 and the third is left as a literal of its own: 0, 0.
const std::vector<Case>& Cases() {
  // A delta command holds the count less one in its top three bits and the offset in the low five:
  // 0x43 replaces 3 bytes after skipping 3. An offset field of 31 is continued in further bytes
  // until one is below 255, so 286 = 31 + 255 + 0 needs the closing zero. An adaptive entry starts
  // with a method byte (0 unencoded, 2 PackBits, 3 delta, 5 duplicates) and a two-byte number,
  // high byte first: the data length, or for method 5 the number of repeats.
  static const std::vector<Case> cases = {
      {"packbits run of 3 then a literal", [] { return PackBits(); }, {{1, 1, 1, 2}}, {{0xFE, 1, 0, 2}}},
      {"packbits run of 127", [] { return PackBits(); }, {Repeat(127, 0xAA)}, {{0x82, 0xAA}}},
      {"packbits run of 128", [] { return PackBits(); }, {Repeat(128, 0xAA)}, {{0x81, 0xAA}}},
      {"packbits run of 129: 128 and a literal of 1", [] { return PackBits(); }, {Repeat(129, 0xAA)},
       {{0x81, 0xAA, 0x00, 0xAA}}},
      {"packbits run of 130: 128 and a run of 2", [] { return PackBits(); }, {Repeat(130, 0xAA)},
       {{0x81, 0xAA, 0xFF, 0xAA}}},
      {"packbits literal of 128", [] { return PackBits(); }, {Count(128)}, {With(0x7F, Count(128))}},
      {"packbits literal of 129", [] { return PackBits(); }, {Count(129)},
       {Cat({With(0x7F, Count(128)), Bytes{0x00, 128}})}},
      {"packbits pair stays in the literal", [] { return PackBits(); }, {{1, 2, 2, 3}}, {{3, 1, 2, 2, 3}}},
      {"packbits literal gives up two bytes to a run", [] { return PackBits(); }, {{1, 2, 2, 2}},
       {{0, 1, 0xFE, 2}}},
      {"packbits literal of 125 then a run", [] { return PackBits(); }, {Cat({Count(125, 10), Repeat(3, 0)})},
       {Cat({With(124, Count(125, 10)), Bytes{0xFE, 0}})}},
      {"packbits literal of 126 closes at 128 with the pair", [] { return PackBits(); },
       {Cat({Count(126, 10), Repeat(3, 0)})}, {Cat({With(127, Count(126, 10)), Bytes{0, 0, 0, 0}})}},
      {"packbits single byte", [] { return PackBits(); }, {{7}}, {{0, 7}}},
      {"packbits pads with zeros", [] { return PackBits(4); }, {{1, 2, 3}}, {{3, 1, 2, 3, 0}}},
      {"packbits inverts the data, not the padding", [] { return PackBits(4, true); }, {{0, 0, 0, 0, 0}},
       {{0xFC, 0xFF, 0xFE, 0}}},
      {"delta offset 30", [] { return Delta(); }, {Changed(31, 30, 7)}, {{0x1E, 7}}},
      {"delta offset 31", [] { return Delta(); }, {Changed(32, 31, 7)}, {{0x1F, 0, 7}}},
      {"delta offset 40", [] { return Delta(); }, {Changed(41, 40, 7)}, {{0x1F, 9, 7}}},
      {"delta offset 286", [] { return Delta(); }, {Changed(287, 286, 7)}, {{0x1F, 255, 0, 7}}},
      {"delta offset 541", [] { return Delta(); }, {Changed(542, 541, 7)}, {{0x1F, 255, 255, 0, 7}}},
      {"delta ten changed bytes: 8 then 2 at offset 0", [] { return Delta(); }, {Count(10, 1)},
       {Cat({With(0xE0, Count(8, 1)), Bytes{0x20, 9, 10}})}},
      {"delta against the seed row, unchanged tail", [] { return Delta(); }, {{1, 2, 3, 4}, {1, 9, 3, 4}},
       {{0x60, 1, 2, 3, 4}, {0x01, 9}}},
      {"delta unchanged row is empty", [] { return Delta(); }, {{5, 6}, {5, 6}}, {{0x20, 5, 6}, {}}},
      {"delta offsets count from the previous command", [] { return Delta(); },
       {{0, 1, 0, 0, 1, 1, 0}}, {{0x01, 1, 0x22, 1, 1}}},
      {"delta length prefix", [] { return Delta(true); }, {{0, 5}}, {{2, 0, 0x01, 5}}},
      {"delta inverted against a zero seed", [] { return Delta(false, true); }, {{0xFF, 0xFE}}, {{0x01, 1}}},
      {"adaptive all-zero first row: packbits", [] { return Adaptive(); }, {Repeat(12, 0)},
       {{2, 0, 2, 0xF5, 0}}},
      {"adaptive few repeats, no seed: unencoded", [] { return Adaptive(); }, {Count(6, 1)},
       {Cat({Bytes{0, 0, 6}, Count(6, 1)})}},
      {"adaptive unencoded with padding", [] { return Adaptive(4); }, {Count(5, 1)},
       {Cat({Bytes{0, 0, 8}, Count(5, 1), Bytes{0, 0, 0}})}},
      {"adaptive row equal to the seed: empty delta", [] { return Adaptive(); }, {Count(6, 1), Count(6, 1)},
       {Cat({Bytes{0, 0, 6}, Count(6, 1)}), {3, 0, 0}}},
      {"adaptive more repeats than seed bytes: packbits", [] { return Adaptive(); },
       {Count(6, 1), {1, 9, 9, 9, 9, 9}}, {Cat({Bytes{0, 0, 6}, Count(6, 1)}), {2, 0, 4, 0, 1, 0xFC, 9}}},
      {"adaptive repeats equal to seed bytes: delta", [] { return Adaptive(); },
       {Count(6, 1), {1, 2, 3, 7, 7, 7}}, {Cat({Bytes{0, 0, 6}, Count(6, 1)}), {3, 0, 4, 0x43, 7, 7, 7}}},
  };
  return cases;
}

TEST(RasterEncoders, EdgeCases) {
  ForEachPackBitsEncoder([] {
    for (const Case& c : Cases()) {
      SCOPED_TRACE(c.what);
      // A fresh encoder for each case, so no seed row is carried over from the case before.
      std::unique_ptr<GRasterEncoder> encoder(c.make());
      EncodeRun run(c.rows, *encoder);
      EXPECT_EQ(run.Read(*encoder), c.encoded);
    }
  });
}

TEST(RasterEncoders, AdaptiveFoldsRepeatedRowsIntoOneDuplicateEntry) {
  GAdaptiveCompressor encoder;
  // The one source row is enlarged to four. The first goes out unencoded as 0, 0, 3, 1, 2, 3 and
  // the entry 5, 0, 3 repeats it three times, all from a single ReadRow. The folding comes from
  // the scaling stage: equal rows of a bitmap stay separate entries, as the empty delta 3, 0, 0 in
  // the case table shows.
  EncodeRun run({{1, 2, 3}}, encoder, 4);
  Bytes buffer(encoder.RowBytes());
  GRasterRowInfo info;
  ASSERT_EQ(encoder.ReadRow(buffer.data(), uint32_t(buffer.size()), info), GRasterStage::kRowRead);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + info.length), (Bytes{0, 0, 3, 1, 2, 3, 5, 0, 3}));
  EXPECT_EQ(info.emissions, 1);
  EXPECT_EQ(info.rowsPerEmission, 4);
}

TEST(RasterEncoders, AdaptiveResetSeedStartsABlockAlone) {
  // Without the reset the second row, equal to the first, would be the empty delta 3, 0, 0. A
  // block has to decode without the rows of the block before, so the reset must also win over any
  // shortcut for repeated rows.
  GAdaptiveCompressor encoder;
  EncodeRun run({Count(6, 1), Count(6, 1)}, encoder);
  Bytes buffer(encoder.RowBytes());
  GRasterRowInfo info;
  encoder.ReadRow(buffer.data(), uint32_t(buffer.size()), info);
  encoder.ResetSeed();
  encoder.ReadRow(buffer.data(), uint32_t(buffer.size()), info);
  // Sent again in full, as the first row of a block.
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + info.length), Cat({Bytes{0, 0, 6}, Count(6, 1)}));
}

// A bitmap's rows that tells that two rows are the same, or never does
// (every row then read and encoded in full); it counts the rows read.
class CountedRows : public GRasterBitmap {
 public:
  // Keeps a reference to the bitmap, which therefore has to outlive this object.
  CountedRows(const GRowBitmap& rows, bool tell) : rows_(rows), tell_(tell) {}
  GRasterRect GetBounds() const override { return rows_.GetBounds(); }
  uint8_t GetBitsPerPixel() const override { return rows_.GetBitsPerPixel(); }
  const GPaletteTable* GetPalette() const override { return nullptr; }
  void SetGreyConverter(const GGrayConversion*) override {}
  // Each call counts as one row read, whatever the column range asked for.
  uint32_t GetScanline(uint8_t* buffer, int32_t x0, int32_t x1, int32_t row, uint8_t mode) const override {
    ++reads;
    return rows_.GetScanline(buffer, x0, x1, row, mode);
  }
  // With tell off the answer is false even for equal rows. That claims no difference in the
  // output; it only makes the reader fetch the row.
  bool SameRows(int32_t a, int32_t b, int32_t x0, int32_t x1) const override {
    return tell_ && rows_.SameRows(a, b, x0, x1);
  }
  // Mutable because GetScanline is const.
  mutable int reads = 0;

 private:
  const GRowBitmap& rows_;
  bool tell_;
};

// Rows that repeat the row before (blank runs, a repeated pattern, after a
// new seed) are not read again, and every encoder writes exactly the bytes
// it writes when each row is read and compared.
TEST(RasterEncoders, RepeatedRowsEncodeAsWhenReadInFull) {
  // Both rows end in thirty 0xFF bytes, so going from one to the other changes only the first
  // forty and delta rows have an unchanged tail to leave out.
  const Bytes blank = Repeat(70, 0xFF), pattern = Cat({Count(40, 3), Repeat(30, 0xFF)});
  const std::vector<Bytes> rows = {blank, blank, blank, pattern, pattern, blank, pattern, pattern, pattern, blank, blank};
  Bytes pixels;
  for (const Bytes& r : rows) pixels.insert(pixels.end(), r.begin(), r.end());
  const GRowBitmap bitmap(pixels.data(), 70, 70, uint16_t(rows.size()), 8);
  const std::vector<std::pair<const char*, std::function<GRasterEncoder*()>>> encoders = {
      {"packbits", [] { return PackBits(); }},
      {"packbits padded and inverted", [] { return PackBits(8, true); }},
      {"delta", [] { return Delta(); }},
      {"delta with prefix, inverted", [] { return Delta(true, true); }},
      {"adaptive", [] { return Adaptive(); }},
      {"adaptive padded", [] { return Adaptive(16); }},
      {"unencoded", [] { return new GUncompressedEncoder(4, true); }},
  };
  for (const auto& [what, make] : encoders) {
    for (bool newSeed : {false, true}) {
      SCOPED_TRACE(testing::Message() << what << (newSeed ? ", a new seed at row 4" : ""));
      // Both sides draw on the same pixels and differ only in whether repeats are announced, so a
      // difference in the bytes can come only from the shortcut.
      CountedRows toldRows(bitmap, true), untoldRows(bitmap, false);
      GRasterSource toldSource(&toldRows, bitmap.GetBounds(), 2), untoldSource(&untoldRows, bitmap.GetBounds(), 2);
      ASSERT_TRUE(toldSource.Prepare());
      ASSERT_TRUE(untoldSource.Prepare());
      // Two encoders of the same kind, because each keeps its own state from row to row and the
      // two are read in step.
      std::unique_ptr<GRasterEncoder> told(make()), untold(make());
      told->SetUpstream(&toldSource);
      untold->SetUpstream(&untoldSource);
      ASSERT_TRUE(told->Prepare());
      ASSERT_TRUE(untold->Prepare());
      Bytes a(told->RowBytes()), b(untold->RowBytes());
      for (size_t r = 0; r < rows.size(); ++r) {
        // Row 4 repeats row 3, so the seed is dropped exactly where the row is not read again: the
        // encoder must write it against a new seed from the data it already has.
        if (newSeed && r == 4) {
          for (GRasterEncoder* e : {told.get(), untold.get()}) {
            // The casts pick out the encoders that work against a seed row; the others go on
            // unchanged.
            if (auto* d = dynamic_cast<GDeltaRowCompressor*>(e)) d->ResetSeed();
            if (auto* d = dynamic_cast<GAdaptiveCompressor*>(e)) d->ResetSeed();
          }
        }
        GRasterRowInfo ia, ib;
        ASSERT_EQ(told->ReadRow(a.data(), uint32_t(a.size()), ia), GRasterStage::kRowRead);
        ASSERT_EQ(untold->ReadRow(b.data(), uint32_t(b.size()), ib), GRasterStage::kRowRead);
        EXPECT_EQ(ia.row, ib.row) << r;
        EXPECT_EQ(ia.emissions, ib.emissions) << r;
        // Only the first length bytes are compared, as the rest of each buffer is left over.
        EXPECT_EQ(Bytes(a.begin(), a.begin() + ia.length), Bytes(b.begin(), b.begin() + ib.length)) << r;
      }
      GRasterRowInfo end;
      // Reading past the last row is no failure: the status is still kRowRead, with length zero.
      EXPECT_EQ(told->ReadRow(a.data(), uint32_t(a.size()), end), GRasterStage::kRowRead);
      EXPECT_EQ(end.length, 0u);
      // Only the rows that differ from the row before are read.
      EXPECT_EQ(untoldRows.reads, int(rows.size()));
      // Rows 0, 3, 5, 6 and 9 are the ones that start a new content; the other six repeat their
      // predecessor. The new seed at row 4 must not add a read.
      EXPECT_EQ(toldRows.reads, 5);
    }
  }
}

// Rows a test decides: each its own length.
class RowsStage : public GRasterStage {
 public:
  // The width is given apart from the rows, so a row can be shorter than the stage announces.
  RowsStage(std::vector<Bytes> rows, uint16_t width) : rows_(std::move(rows)), width_(width) {}
  // Past the last row it answers kRowRead with a cleared info, so length zero marks the end. When
  // the buffer is too small it returns before next_ moves, and the same row can be asked for
  // again.
  uint32_t ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) override {
    info = GRasterRowInfo{};
    if (next_ >= rows_.size()) return kRowRead;
    if (capacity < rows_[next_].size()) return kRowNeedsBuffer;
    std::memcpy(buffer, rows_[next_].data(), rows_[next_].size());
    // Must come before the next line, which advances next_.
    info.row = int32_t(next_);
    info.length = uint32_t(rows_[next_++].size());
    return kRowRead;
  }
  uint32_t RowBytes() const override { return width_; }
  GRasterRect Bounds() const override { return {0, 0, int16_t(width_), int16_t(rows_.size())}; }
  uint8_t BitsPerPixel() const override { return 8; }

 private:
  std::vector<Bytes> rows_;
  uint16_t width_;
  size_t next_ = 0;
};

TEST(RasterEncoders, ShortRowIsRefusedAndReported) {
  const std::vector<std::function<GRasterEncoder*()>> makers = {
      [] { return PackBits(); }, [] { return Delta(); }, [] { return Adaptive(); },
      [] { return new GUncompressedEncoder(); }};
  for (const auto& make : makers) {
    std::unique_ptr<GRasterEncoder> encoder(make());
    // The second row brings 5 bytes where 8 are announced. The first is complete and differs from
    // a zero seed, so even the delta encoder has something to write for it.
    RowsStage rows({Count(8), Count(5)}, 8);
    encoder->SetUpstream(&rows);
    ASSERT_TRUE(encoder->Prepare());
    Bytes buffer(encoder->RowBytes());
    GRasterRowInfo info;
    EXPECT_EQ(encoder->ReadRow(buffer.data(), uint32_t(buffer.size()), info), GRasterStage::kRowRead);
    EXPECT_GT(info.length, 0u);
    // Cleared just before the bad row, so the count of 1 below belongs to that read alone.
    RWClearInputErrors();
    EXPECT_EQ(encoder->ReadRow(buffer.data(), uint32_t(buffer.size()), info), GRasterStage::kRowFailed);
    EXPECT_EQ(info.length, 0u);
    EXPECT_EQ(RWInputErrorCount(), 1u);
  }
}

TEST(RasterEncoders, SmallBufferAsksForRowBytesWithoutLosingTheRow) {
  GPackBitsCompressor encoder;
  EncodeRun run({Count(200), Repeat(200, 4)}, encoder);
  // One byte below the bound is already refused, before anything is taken from the source.
  Bytes small(encoder.RowBytes() - 1), buffer(encoder.RowBytes());
  GRasterRowInfo info;
  EXPECT_EQ(encoder.ReadRow(small.data(), uint32_t(small.size()), info), GRasterStage::kRowNeedsBuffer);
  ASSERT_EQ(encoder.ReadRow(buffer.data(), uint32_t(buffer.size()), info), GRasterStage::kRowRead);
  EXPECT_EQ(info.row, 0);
  // 0x7F opens a literal of 128, which is how Count(200) starts. Had the first row been lost, the
  // run of 200 fours would begin with 0x81.
  EXPECT_EQ(buffer[0], 0x7F);
}

TEST(RasterEncoders, RowBytesFollowsTheSizeRulesAndBoundsEveryRow) {
  struct Size {
    GRasterEncoder* encoder;
    uint16_t width;
    uint32_t rowBytes;
  };
  // Both PackBits bounds are the padded size n plus n / 128 + 1: 1000 + 7 + 1 and 128 + 1 + 1.
  // Delta adds one command byte for each eight data bytes, here 125, and two more for the length
  // prefix. The encoders are bare pointers until the loop takes them over.
  const Size sizes[] = {
      {new GPackBitsCompressor(), 1000, 1000 + 8},
      {new GDeltaRowCompressor(), 1000, 1000 + 125},
      {new GDeltaRowCompressor(1, false, true), 1000, 1000 + 125 + 2},
      {new GAdaptiveCompressor(), 1000, 125 + 1000 + 6},
      {new GUncompressedEncoder(4), 1000, 1000 + 4},
      // Padding can add a packet: the bound covers the padded row.
      {new GPackBitsCompressor(4), 127, 127 + 1 + 2},
  };
  for (const Size& s : sizes) {
    std::unique_ptr<GRasterEncoder> encoder(s.encoder);
    EncodeRun run({Count(s.width)}, *encoder);
    EXPECT_EQ(encoder->RowBytes(), s.rowBytes) << s.width;
  }
  // 127 literal bytes and two zeros of padding: 128 + a literal of 1.
  GPackBitsCompressor padded(3);
  // Padding to a multiple of 3 makes 129 bytes. The first zero fills the literal to 128 and the
  // second needs a packet of its own: 1 + 128 + 1 + 1 = 131, which is exactly the bound.
  EncodeRun run({Count(127, 1)}, padded);
  const auto rows = run.Read(padded);
  EXPECT_EQ(rows[0].size(), 131u);
  EXPECT_LE(rows[0].size(), padded.RowBytes());
}

TEST(RasterEncoders, AdaptiveRefusesRowsItsLengthCannotHold) {
  GAdaptiveCompressor encoder;
  // 70000 bytes a row: the 16-bit row length cannot carry it.
  struct Wide : RowsStage {
    using RowsStage::RowsStage;
    // The widest span 16-bit coordinates allow: 65535 pixels of 3 bytes are 196605 bytes, and a
    // two-byte length ends at 65535. Prepare has to refuse from the bounds alone, as no row is
    // read.
    GRasterRect Bounds() const override { return {-32768, 0, 32767, 1}; }
    uint8_t BitsPerPixel() const override { return 24; }
  } stage({Count(10)}, 10);
  encoder.SetUpstream(&stage);
  EXPECT_FALSE(encoder.Prepare());
}

// Rows made to exercise every path: random bytes, runs of every length
// around the packet limits, rows that change a little from the last.
std::vector<Bytes> StructuredRows(uint16_t width, uint32_t seed) {
  // A fixed seed gives the same rows on each run, so a failure can be repeated from the width, pad
  // and invert in the trace.
  std::mt19937 rng(seed);
  std::vector<Bytes> rows;
  Bytes last(width, 0);
  for (int r = 0; r < 40; ++r) {
    Bytes row(width);
    switch (r % 5) {
      case 0:
        for (auto& b : row) b = uint8_t(rng());
        break;
      case 1: {
        size_t i = 0;
        while (i < width) {
          // Runs of 1 to 300 bytes cross the 128-byte packet limit, and with three values
          // neighbouring runs sometimes merge into longer ones.
          const size_t run = 1 + rng() % 300;
          const uint8_t v = uint8_t(rng() % 3);
          for (size_t k = 0; k < run && i < width; ++k) row[i++] = v;
        }
        break;
      }
      case 2:
        row = last;
        // At most twelve bytes change, fewer when positions coincide, so the delta has short
        // commands with gaps between them.
        for (int k = 0; k < 12; ++k) row[rng() % width] = uint8_t(rng());
        break;
      case 3:
        // An exact repeat of the row before, for the empty delta and the unread row.
        row = last;
        break;
      default:
        // A staircase whose steps widen with r: at r = 4 the value rises by 7 every 5 bytes. About
        // one byte in four is one higher, which breaks the steps into short runs.
        for (size_t i = 0; i < width; ++i) row[i] = uint8_t((i / (1 + r)) * 7 + (rng() % 4 == 0));
        break;
    }
    rows.push_back(row);
    last = row;
  }
  return rows;
}

TEST(RasterEncoders, RoundTripsAndMatchesTheByteAtATimeEncoders) {
  ForEachPackBitsEncoder([] {
    for (uint16_t width : {1, 2, 3, 7, 127, 128, 129, 300, 1000}) {
      for (uint16_t pad : {1, 4}) {
        for (bool invert : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << "width " << width << " pad " << pad << " invert " << invert);
          // The generator's seed differs for each combination, as pad + invert stays below 7.
          const auto rows = StructuredRows(width, width * 7 + pad + invert);
          std::vector<Bytes> sent;
          // Taken by value because it is inverted in place. The result is the data that must come
          // out of a decoder, still without padding.
          for (Bytes row : rows) {
            if (invert) {
              for (auto& b : row) b = uint8_t(~b);
            }
            sent.push_back(row);
          }
          // Width 7 with pad 4 gives 1; width 300 gives 0, not 4, because the remainder is tested
          // first.
          const size_t padBytes = width % pad ? pad - width % pad : 0;

          GPackBitsCompressor packBits(pad, invert);
          EncodeRun p(rows, packBits);
          const auto packed = p.Read(packBits);
          GDeltaRowCompressor deltaRow(pad, invert);
          EncodeRun d(rows, deltaRow);
          const auto delta = d.Read(deltaRow);
          GAdaptiveCompressor adaptive(pad, invert);
          EncodeRun a(rows, adaptive);
          const auto block = a.Read(adaptive);

          // One seed row for each sequence: the delta decoder, the delta reference and the
          // adaptive reference. They live outside the row loop because each row is coded against
          // the one before, starting from zeros.
          Bytes seed(width, 0), refSeed(width, 0), adaptiveRefSeed(width, 0);
          bool seedValid = false;
          Bytes ref(2 * width + 64), joined;
          for (size_t r = 0; r < rows.size(); ++r) {
            // The padding is added after the inversion, so it stays zero in inverted rows too.
            Bytes padded = sent[r];
            padded.resize(width + padBytes, 0);
            Bytes back;
            ASSERT_TRUE(zktest::DecodePackBits(packed[r].data(), packed[r].size(), back));
            EXPECT_EQ(back, padded) << "packbits row " << r;
            // The reference fills ref while the arguments are evaluated, before the constructor
            // copies from it. ref is never resized here, so the iterators stay valid.
            EXPECT_EQ(packed[r],
                      Bytes(ref.begin(), ref.begin() + zkref::PackBits(padded.data(), padded.size(),
                                                                       ref.data())));

            // Decoding changes seed in place into the new row, which is then the base for the
            // next. Delta rows are compared at the plain width: this encoder sends no padding,
            // unlike the PackBits and adaptive ones.
            ASSERT_TRUE(zktest::DecodeDeltaRow(delta[r].data(), delta[r].size(), seed));
            EXPECT_EQ(seed, sent[r]) << "delta row " << r;
            EXPECT_EQ(delta[r], Bytes(ref.begin(),
                                      ref.begin() + zkref::DeltaRow(sent[r].data(), refSeed.data(),
                                                                    width, ref.data())));

            // Takes the padded row but the width and padding separately. seedValid starts false,
            // as the first row of a block has no row to refer to.
            const size_t n = zkref::Adaptive(padded.data(), width, padBytes, adaptiveRefSeed.data(),
                                             seedValid, ref.data());
            EXPECT_EQ(block[r], Bytes(ref.begin(), ref.begin() + n)) << "adaptive row " << r;
            // Adaptive entries form one stream, so they are joined and decoded in one go below,
            // which also shows that each entry ends where the next begins.
            joined.insert(joined.end(), block[r].begin(), block[r].end());
          }
          Bytes adaptiveSeed(width + padBytes, 0);
          std::vector<Bytes> decoded;
          ASSERT_TRUE(zktest::DecodeAdaptive(joined.data(), joined.size(), adaptiveSeed, decoded));
          ASSERT_EQ(decoded.size(), rows.size());
          for (size_t r = 0; r < rows.size(); ++r) {
            Bytes padded = sent[r];
            padded.resize(width + padBytes, 0);
            EXPECT_EQ(decoded[r], padded) << "adaptive row " << r;
          }
        }
      }
    }
  });
}

// Rows of one shape each, width bytes: the packet limits (runs and literals
// of 1 to 3 and around 64 and 128 bytes), text (zeros with short groups of
// ink, pairs among them), chains of short groups and noise, each cut where
// the width ends.
Bytes ShapedRow(uint16_t width, int shape, std::mt19937& rng) {
  Bytes row;
  const auto run = [&](size_t n, uint8_t v) { row.insert(row.end(), n, v); };
  const auto literal = [&](size_t n) {
    // The row's size and k both grow with each byte, so the values go up by 2 modulo 251: an empty
    // row starts 1, 3, 5. Neighbours therefore differ and no byte is zero.
    for (size_t k = 0; k < n; ++k) row.push_back(uint8_t(1 + (row.size() + k) % 251));
  };
  static const size_t kEdges[] = {1, 2, 3, 4, 62, 63, 64, 65, 66, 124, 125, 126, 127, 128, 129, 130, 131, 256, 257};
  while (row.size() < width) {
    // Drawn for every shape, though only the first uses it. Moving it would change all rows that
    // follow in the random sequence.
    const size_t edge = kEdges[rng() % std::size(kEdges)];
    switch (shape) {
      case 0:  // runs at the limits between literals at the limits
        literal(edge);
        run(kEdges[rng() % std::size(kEdges)], uint8_t(rng()));
        break;
      case 1:  // text: zeros, then a few inked bytes with repeats among them
        run(rng() % 12, 0);
        // The value is 1, 128 or 255, never the zero of the background. One group in four is a
        // pair, and equal groups in a row can join into longer runs.
        for (size_t k = 1 + rng() % 6; k > 0; --k) run(1 + (rng() % 4 == 0), uint8_t(1 + rng() % 3 * 127));
        break;
      case 2:  // pairs and runs of three, back to back
        run(2 + rng() % 2, uint8_t(rng() % 4));
        break;
      case 3:  // groups of one to four bytes of two values: chains of pairs, some after a run
        run(1 + rng() % 4, uint8_t(rng() % 2));
        break;
      default:  // noise
        row.push_back(uint8_t(rng() % 3 == 0 ? 0 : rng()));
        break;
    }
  }
  // The last run or literal may overshoot the width and is cut here, so rows also end in the
  // middle of a packet shape.
  row.resize(width);
  return row;
}

// Every row length up to 600, the lengths around each multiple of 64 up to
// 5000 and others at random, in every shape, padded or not: exactly the
// bytes of the byte-at-a-time encoder.
TEST(RasterEncoders, PackBitsWritesTheBytesOfTheByteAtATimeEncoderForEveryLength) {
  std::mt19937 rng(31);
  std::vector<uint16_t> widths;
  for (uint16_t w = 1; w <= 600; ++w) widths.push_back(w);
  // Gives 639, 640, 641 and so on up to 4991, 4992, 4993, either side of each multiple of 64.
  for (uint16_t w = 640; w <= 5000; w += 64) widths.insert(widths.end(), {uint16_t(w - 1), w, uint16_t(w + 1)});
  for (int k = 0; k < 20; ++k) widths.push_back(uint16_t(601 + rng() % 4400));
  for (uint16_t width : widths) {
    std::vector<Bytes> rows;
    // Made once for each width, so both paddings and both encoders work on the same rows.
    for (int shape = 0; shape < 5; ++shape) rows.push_back(ShapedRow(width, shape, rng));
    for (uint16_t pad : {1, 3}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " pad " << pad);
      std::vector<Bytes> refs;
      for (const Bytes& row : rows) {
        Bytes padded = row;
        padded.resize(width + (width % pad ? pad - width % pad : 0), 0);
        Bytes ref(2 * padded.size() + 8);
        // The reference writes into the oversized buffer first and returns its length; the resize
        // then only cuts off the unused end.
        ref.resize(zkref::PackBits(padded.data(), padded.size(), ref.data()));
        refs.push_back(ref);
      }
      ForEachPackBitsEncoder([&] {
        GPackBitsCompressor encoder(pad);
        EncodeRun run(rows, encoder);
        const auto packed = run.Read(encoder);
        // A mismatch ends only the current pass of the lambda; the other encoder, paddings and
        // widths are still tried.
        for (size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(packed[r], refs[r]) << "shape " << r;
      });
    }
  }
}

TEST(RasterEncoders, UncompressedPadsAndInverts) {
  // No control bytes are added. The three data bytes are inverted, and the one byte that fills the
  // row to 4 stays 0x00 because padding is not inverted.
  GUncompressedEncoder encoder(4, true);
  EncodeRun run({{0x00, 0x0F, 0xF0}}, encoder);
  EXPECT_EQ(run.Read(encoder)[0], (Bytes{0xFF, 0xF0, 0x0F, 0x00}));
}

}  // namespace rencode_test
}  // namespace
