/*
 * Checks the bit streams and the LZW codec on top of them, both by round trips and against code
 * sequences written out by hand. Codes start at 9 bits: values below 256 are bytes, 256 ends the
 * stream, 257 widens the following codes by one bit, 258 resets the table and the width, and
 * strings are numbered from 259. Pack builds a packed stream from codes and widths, ListCodes
 * takes one apart, and Compress and Decompress run a fresh codec over strings in memory.
 */
#include "persist/lzw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness/harness.h"
#include "persist/bitstrm.h"
#include "persist/memstream.h"

namespace {
namespace lzw_test {

using Bytes = std::vector<uint8_t>;

std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Codes packed at the given widths, as a test writes a stream by hand.
Bytes Pack(const std::vector<std::pair<uint32_t, int>>& codes) {
  std::ostringstream out;
  {
    // The inner block ends the writer before out is read: its destructor puts out the last, partly
    // filled byte.
    GBitStream writer(out);
    for (const auto& [code, width] : codes) EXPECT_EQ(writer.WriteBits(code, width), 1);
  }
  return AsBytes(out.str());
}

Bytes Compress(const Bytes& input, int* answer = nullptr) {
  std::istringstream in(AsString(input));
  std::ostringstream out;
  GLZWCodec codec;
  const int r = codec.Compress(in, out);
  if (answer) *answer = r;
  EXPECT_EQ(r, 1);
  return AsBytes(out.str());
}

struct Decoded {
  int answer;
  Bytes bytes;
};

// The answer comes back with the bytes, since a refused stream may have produced output that the
// tests compare too.
Decoded Decompress(const Bytes& packed) {
  std::istringstream in(AsString(packed));
  std::ostringstream out;
  GLZWCodec codec;
  const int r = codec.Decompress(in, out);
  return {r, AsBytes(out.str())};
}

// Lists the codes of a packed stream with the width each was read at,
// following the widen and reset codes, up to the end code.
struct Code {
  uint32_t code;
  int width;
};
std::vector<Code> ListCodes(const Bytes& packed) {
  std::istringstream in(AsString(packed));
  GBitStream reader(in);
  std::vector<Code> codes;
  int width = 9;
  uint32_t c = 0;
  while (reader.ReadBits(c, width)) {
    codes.push_back({c, width});
    if (c == 256) break;
    // The widen code itself is read at the old width; the change holds from the next code on.
    if (c == 257) ++width;
    if (c == 258) width = 9;
  }
  return codes;
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  // The generator's sequence is fixed by the standard, so a seed gives the same bytes on every
  // platform.
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

TEST(GBitStream, WritesMostSignificantBitFirstAndPadsTheLastByte) {
  std::ostringstream out;
  GBitStream writer(out);
  EXPECT_EQ(writer.WriteBit(1), 1);
  EXPECT_EQ(writer.WriteBits(0x5, 3), 1);       // 101
  EXPECT_EQ(writer.WriteBits(0x1FF, 9), 1);     // nine ones
  EXPECT_EQ(writer.WriteBits(0xABCDEF01, 32), 1);
  // 1 + 3 + 9 + 32 bits make 45, so 3 pad bits fill the sixth byte. The second byte, 0xFD, shows a
  // join: the last five of the nine ones, then 101, the top of 0xAB.
  EXPECT_EQ(writer.Flush(), 1);
  // 1 101 1111|11111 ABCDEF01 then 3 pad bits
  const Bytes want = {0xDF, 0xFD, 0x5E, 0x6F, 0x78, 0x08};
  EXPECT_EQ(AsBytes(out.str()), want);
  EXPECT_EQ(writer.Flush(), 1);  // detached
  EXPECT_EQ(writer.WriteBits(1, 1), 0);
}

TEST(GBitStream, ReadsBackWhatWasWrittenAndStopsAtTheEnd) {
  std::istringstream in(std::string("\xDF\xFD\x5E\x6F\x78\x08", 6));
  GBitStream reader(in);
  uint32_t v = 0;
  EXPECT_EQ(reader.ReadBit(v), 1);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(reader.ReadBits(v, 3), 1);
  EXPECT_EQ(v, 5u);
  EXPECT_EQ(reader.ReadBits(v, 9), 1);
  EXPECT_EQ(v, 0x1FFu);
  EXPECT_EQ(reader.ReadBits(v, 32), 1);
  EXPECT_EQ(v, 0xABCDEF01u);
  EXPECT_EQ(reader.ReadBits(v, 3), 1);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(reader.ReadBit(v), 0);
  EXPECT_TRUE(in.eof());
}

TEST(GBitStream, WriterReportsAFullOutput) {
  uint8_t block[1] = {};
  GMemoryOutStream out(block, sizeof block);
  GBitStream writer(out);
  // Eight bits fill a byte and go out at once, while the lack of room for the next two shows only
  // at Flush, so checking WriteBits alone is not enough.
  EXPECT_EQ(writer.WriteBits(0xAB, 8), 1);
  EXPECT_EQ(writer.WriteBits(0x3, 2), 1);  // still in the rack
  EXPECT_EQ(writer.Flush(), 0);            // the partial byte has no room
  EXPECT_EQ(block[0], 0xAB);
}

// The code sequences of the format, as a decoder of it must see them.
TEST(GLZWCodec, CodeSequences) {
  struct Case {
    const char* name;
    Bytes input;
    std::vector<uint32_t> codes;
  };
  // For abab the coder sends 97 and 98, having entered ab as 259, and then 259 for the second ab.
  // For aaa it enters aa as 259 and sends it at once, before the decoder has entered it; the
  // decoder must build it from the previous string plus that string's first byte. For aaaaaa the
  // strings a, aa and aaa cover the six bytes.
  const Case cases[] = {
      {"empty", {}, {256, 256}},
      {"one byte", {0x41}, {0x41, 256}},
      {"abab", {97, 98, 97, 98}, {97, 98, 259, 256}},
      {"aaa: a code defined by its own use", {97, 97, 97}, {97, 259, 256}},
      {"aaaaaa", {97, 97, 97, 97, 97, 97}, {97, 259, 260, 256}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes packed = Compress(c.input);
    std::vector<std::pair<uint32_t, int>> at9;
    for (uint32_t code : c.codes) at9.push_back({code, 9});
    EXPECT_EQ(packed, Pack(at9));
    const Decoded d = Decompress(packed);
    EXPECT_EQ(d.answer, 1);
    EXPECT_EQ(d.bytes, c.input);
  }
  // Empty input is two 9-bit end codes: three bytes, the last padded.
  EXPECT_EQ(Compress({}), (Bytes{0x80, 0x40, 0x00}));
  // Four codes of 9 bits are 36 bits, which take 5 bytes.
  EXPECT_EQ(Compress({97, 98, 97, 98}).size(), 5u);
}

TEST(GLZWCodec, WidensRightAfterTheCodeThatFillsTheWidth) {
  const Bytes input = RandomBytes(2000, 7);
  const std::vector<Code> codes = ListCodes(Compress(input));
  // 253 entries take the next free code from 259 to 512: the widen code
  // follows the 253rd data code, still at 9 bits.
  ASSERT_GT(codes.size(), 260u);
  for (size_t i = 0; i < 253; ++i) {
    EXPECT_LT(codes[i].code, 512u);
    EXPECT_TRUE(codes[i].code < 256 || codes[i].code > 258) << i;
    EXPECT_EQ(codes[i].width, 9);
  }
  EXPECT_EQ(codes[253].code, 257u);
  EXPECT_EQ(codes[253].width, 9);
  EXPECT_EQ(codes[254].width, 10);
  EXPECT_EQ(Decompress(Compress(input)).bytes, input);
}

TEST(GLZWCodec, ResetsWhenTheFifteenBitTableIsFull) {
  const Bytes input = RandomBytes(200000, 11);
  const Bytes packed = Compress(input);
  const std::vector<Code> codes = ListCodes(packed);
  size_t data_codes = 0, widens = 0, reset_at = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i].code == 258) {
      reset_at = i;
      break;
    }
    if (codes[i].code == 257) ++widens;
    else ++data_codes;
  }
  // 0 stands for no reset found; a valid stream cannot start with one, so the value is free.
  ASSERT_NE(reset_at, 0u);
  // Codes 259..32767 entered: one data code each, the reset in place of a
  // seventh widen, written at 15 bits; coding goes on at 9 bits.
  EXPECT_EQ(data_codes, 32767u - 259u + 1u);
  EXPECT_EQ(widens, 6u);
  EXPECT_EQ(codes[reset_at].width, 15);
  EXPECT_EQ(codes[reset_at + 1].width, 9);
  // The new table fills at 9 bits as the first one did, with the widen after 253 data codes.
  EXPECT_EQ(codes[reset_at + 1 + 253].code, 257u);
  const Decoded d = Decompress(packed);
  EXPECT_EQ(d.answer, 1);
  EXPECT_EQ(d.bytes, input);
}

TEST(GLZWCodec, RoundTrips) {
  struct Case {
    const char* name;
    Bytes input;
  };
  Bytes ramp(70000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i / 64 + (i % 7));
  Bytes pattern;
  for (int i = 0; i < 100000; ++i) pattern.push_back(static_cast<uint8_t>("abcabd"[i % 6]));
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {0}},
      {"one high byte", {0xFF}},
      {"two bytes", {1, 2}},
      {"short run", Bytes(100, 0x55)},
      {"long run (codes grow to 15 bits, many resets)", Bytes(3000000, 0)},
      {"pattern", pattern},
      {"ramp", ramp},
      {"random 1", RandomBytes(1, 1)},
      {"random 255", RandomBytes(255, 2)},
      {"random 4096", RandomBytes(4096, 3)},
      {"random 16000", RandomBytes(16000, 4)},
      {"random 300000 (several resets)", RandomBytes(300000, 5)},
  };
  GLZWCodec codec;  // one codec for every case: calls follow one another
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(AsString(c.input));
    std::ostringstream packed;
    ASSERT_EQ(codec.Compress(in, packed), 1);
    std::istringstream pin(packed.str());
    std::ostringstream out;
    EXPECT_EQ(codec.Decompress(pin, out), 1);
    EXPECT_EQ(AsBytes(out.str()), c.input);
    // A fresh codec decodes the same: nothing carries over between calls.
    EXPECT_EQ(Decompress(AsBytes(packed.str())).bytes, c.input);
  }
}

TEST(GLZWCodec, CompressFailsOnAFullOutput) {
  const Bytes input = RandomBytes(1000, 9);
  std::istringstream in(AsString(input));
  uint8_t block[100] = {};
  GMemoryOutStream out(block, sizeof block);
  GLZWCodec codec;
  EXPECT_EQ(codec.Compress(in, out), 0);
  const Bytes full = Compress(input);
  // The 100 bytes that fitted are the start of the full stream: failing changes nothing already
  // written.
  EXPECT_EQ(Bytes(block, block + sizeof block), Bytes(full.begin(), full.begin() + 100));
}

TEST(GLZWCodec, CompressFailsOnAFailedInput) {
  std::istringstream in("abc");
  // A failed stream delivers no bytes, just like an empty one, but must not be packed as empty
  // input, which would answer 1.
  in.setstate(std::ios_base::failbit);
  std::ostringstream out;
  GLZWCodec codec;
  EXPECT_EQ(codec.Compress(in, out), 0);
}

TEST(GLZWCodec, MalformedStreamsAreRefused) {
  using P = std::vector<std::pair<uint32_t, int>>;
  P too_wide = {{97, 9}};
  // The first six widens take the width from 9 to 15 and the seventh is the refused one, so the
  // end code at 16 bits is not reached.
  for (int w = 9; w <= 15; ++w) too_wide.push_back({257, w});
  too_wide.push_back({256, 16});
  // Width 15 and no reset: every code enters a string until the table of
  // 35023 entries has no room.
  P overflow = {{97, 9}};
  for (int w = 9; w < 15; ++w) overflow.push_back({257, w});
  // The first code enters no string and each later one enters one. Entries 259 to 35022 are 34764
  // strings, and with the first byte that makes the 34765 bytes expected before the next code
  // finds no room.
  for (int i = 0; i < 35023; ++i) overflow.push_back({97, 15});
  overflow.push_back({256, 15});
  struct Case {
    const char* name;
    Bytes packed;
    Bytes written;  // what the output holds when the decoder stops
  };
  // After 97 the next free code is 259, which may be used while it is being defined; 260 is
  // already out of reach. The single byte 0x30 has 8 bits, one short of a code. A string code
  // needs a previous string, so it cannot come first.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"truncated: no end code", Pack({{97, 9}, {98, 9}}), {97, 98}},
      {"truncated inside a code", Bytes{0x30}, {}},
      {"code not yet defined", Pack({{97, 9}, {260, 9}, {256, 9}}), {97}},
      {"code far beyond the table", Pack({{97, 9}, {511, 9}, {256, 9}}), {97}},
      {"first code is a string", Pack({{259, 9}, {256, 9}}), {}},
      {"first code is widen", Pack({{257, 9}, {256, 10}}), {}},
      {"first code is reset", Pack({{258, 9}, {256, 9}}), {}},
      {"widen beyond 15 bits", Pack(too_wide), {97}},
      {"table overflow without reset", Pack(overflow), Bytes(35023 - 259 + 1, 97)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decompress(c.packed);
    EXPECT_EQ(d.answer, 0);
    EXPECT_EQ(d.bytes, c.written);
    EXPECT_EQ(ZkFuzzLzw(c.packed.data(), c.packed.size()), kZkRefused);
  }
}

TEST(GLZWCodec, DecodesAResetAndTheCodesAfterIt) {
  // abab, reset, then a table that starts again at 259.
  const Bytes packed =
      Pack({{97, 9}, {98, 9}, {259, 9}, {258, 9}, {99, 9}, {99, 9}, {259, 9}, {256, 9}});
  // After the reset, c and c enter cc as 259, so the last 259 gives cc; left over from the old
  // table it would give ab.
  const Decoded d = Decompress(packed);
  EXPECT_EQ(d.answer, 1);
  EXPECT_EQ(d.bytes, AsBytes("ababcccc"));
}

TEST(GLZWCodec, DecompressFailsWhenTheOutputIsFull) {
  const Bytes input(5000, 'x');
  const Bytes packed = Compress(input);
  std::istringstream in(AsString(packed));
  uint8_t block[4096] = {};
  GMemoryOutStream out(block, sizeof block);
  GLZWCodec codec;
  EXPECT_EQ(codec.Decompress(in, out), 0);
  // The k-th code stands for k bytes, so 90 codes give 90 * 91 / 2 = 4095 bytes. The next string
  // has room for one of its 91 bytes, and that byte is still written.
  EXPECT_EQ(Bytes(block, block + sizeof block), Bytes(4096, 'x'));
}

}  // namespace lzw_test
}  // namespace
