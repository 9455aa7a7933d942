/*
 * Exercises the zlib codec and the memory streams it runs on, with zlib's own one-shot calls as
 * the reference. Helpers build repeatable input, run one codec call over a fixed-size block and
 * hand back the answer, the whole block and the final output position. The tests then compare
 * these with what zlib produces, so both the bytes written and the bytes left alone are checked.
 * An answer of 1 means success and 0 a refusal.
 */
#include "persist/zlibcodec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "persist/memstream.h"
#include "support/render.h"
#include "support/tempdir.h"

namespace {
namespace zlibcodec_test {

using Bytes = std::vector<uint8_t>;

// The standard fixes mt19937's sequence, so a seed yields the same bytes on every platform. Such
// data hardly compresses, which makes zlib's output longer than its input.
Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Settings-like data: some text that repeats with variations.
Bytes SettingsLike(size_t n) {
  Bytes b;
  std::mt19937 rng(42);
  while (b.size() < n) {
    // Drawn one at a time: the order of two draws in one expression is the
    // compiler's to choose, and it changes the data.
    const uint32_t value = rng() % 40;
    const uint32_t key = rng() % 8;
    const std::string line = "Key" + std::to_string(key) + "=" + std::to_string(value) + "\n";
    b.insert(b.end(), line.begin(), line.end());
  }
  // A line is 7 or 8 bytes, so the loop can overshoot n by up to 7; the cut may leave a partial
  // last line.
  b.resize(n);
  return b;
}

// Deflates through zlib itself, for inputs of Decompress.
Bytes Deflate(const Bytes& data) {
  // n is the capacity going into compress and the actual length coming out. compressBound covers
  // the worst case, so room can't run out.
  uLongf n = compressBound(data.size());
  Bytes out(n);
  EXPECT_EQ(compress(out.data(), &n, data.data(), data.size()), Z_OK);
  out.resize(n);
  return out;
}

struct Result {
  int answer;
  Bytes block;    // the whole output block
  long position;  // the output's position afterwards
};

Result CompressInto(const Bytes& input, size_t room) {
  GMemoryInStream in(input.data(), input.size());
  // The 0xEE filler makes untouched bytes recognisable. The stream writes straight into r.block,
  // so the block must not be resized while the stream is in use.
  Result r{0, Bytes(room, 0xEE), 0};
  GMemoryOutStream out(r.block.data(), r.block.size());
  GZlibCodec codec;
  r.answer = codec.Compress(in, out);
  // tellp gives -1 on a failed stream, so a position of 0 also shows that a refusal left the
  // stream usable.
  r.position = static_cast<long>(out.tellp());
  return r;
}

Result DecompressInto(const Bytes& input, size_t room) {
  GMemoryInStream in(input.data(), input.size());
  Result r{0, Bytes(room, 0xEE), 0};
  GMemoryOutStream out(r.block.data(), r.block.size());
  GZlibCodec codec;
  r.answer = codec.Decompress(in, out);
  r.position = static_cast<long>(out.tellp());
  return r;
}

Bytes Inflate(const Bytes& packed) {
  Bytes out(1 << 20);
  uLongf n = out.size();
  EXPECT_EQ(uncompress(out.data(), &n, packed.data(), packed.size()), Z_OK);
  out.resize(n);
  return out;
}

TEST(GMemoryStreams, InputSeeksWithinItsBlock) {
  const char data[] = "abcdef";
  GMemoryInStream in(data, 6);
  EXPECT_EQ(in.seekg(0, std::ios_base::end).tellg(), 6);
  EXPECT_EQ(in.seekg(2).get(), 'c');
  EXPECT_EQ(in.tellg(), 3);
  EXPECT_FALSE(in.seekg(7));
  in.clear();
  // The read left the position at 3 and the failed seek did not move it, so -4 aims at -1, before
  // the block.
  EXPECT_FALSE(in.seekg(-4, std::ios_base::cur));
  in.clear();
  in.seekg(5);
  EXPECT_EQ(in.get(), 'f');
  EXPECT_EQ(in.get(), EOF);
  EXPECT_TRUE(in.eof());
}

TEST(GMemoryStreams, OutputRefusesBytesBeyondItsBlock) {
  char block[4] = {};
  GMemoryOutStream out(block, sizeof block);
  EXPECT_EQ(out.seekp(0, std::ios_base::end).tellp(), 4);
  out.seekp(0);
  out.write("abc", 3);
  EXPECT_TRUE(out.good());
  EXPECT_EQ(out.tellp(), 3);
  // One byte of room remains: 'd' lands in it, 'e' is refused, and the short write sets badbit.
  out.write("de", 2);
  EXPECT_TRUE(out.bad());
  EXPECT_EQ(std::string(block, 4), "abcd");
  GMemoryOutStream moved(block, sizeof block);
  EXPECT_FALSE(moved.seekp(5));
  moved.clear();
  moved.seekp(1);
  moved.put('X');
  EXPECT_EQ(std::string(block, 4), "aXcd");
}

TEST(GZlibCodec, CompressNeedsRoomInTheInputLengthAndInTheOutput) {
  const Bytes settings = SettingsLike(4096);
  const Bytes want = Deflate(settings);
  // These bounds keep the cases below meaningful: 902 bytes must be too few for the settings and
  // 1024 enough.
  ASSERT_GT(want.size(), 902u);
  ASSERT_LE(want.size(), 1024u);
  struct Case {
    const char* name;
    Bytes input;
    size_t room;
    int answer;
  };
  // Success needs the deflated size to fit both the room and the input's own length. One byte
  // deflates to 9, so it is refused despite 1024 bytes of room.
  const Case cases[] = {
      {"empty input: zlib makes it longer", {}, 1024, 0},
      {"one byte", {0x41}, 1024, 0},
      {"ten random bytes", RandomBytes(10, 1), 1024, 0},
      {"random 4096", RandomBytes(4096, 2), 8192, 0},
      {"settings into 902 bytes", settings, 902, 0},
      {"settings into one byte too few", settings, want.size() - 1, 0},
      {"settings into exactly their size", settings, want.size(), 1},
      {"settings into 1024 bytes", settings, 1024, 1},
      {"run of 100", Bytes(100, 7), 100, 1},
      {"run of 16000", Bytes(16000, 0), 902, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = CompressInto(c.input, c.room);
    EXPECT_EQ(r.answer, c.answer);
    if (c.answer == 1) {
      const Bytes packed(r.block.begin(), r.block.begin() + r.position);
      // Byte equality ties the codec to the default compression level that compress uses; another
      // level could still round-trip but fail here.
      EXPECT_EQ(packed, Deflate(c.input));
      EXPECT_EQ(Inflate(packed), c.input);
    } else {
      EXPECT_EQ(r.block, Bytes(c.room, 0xEE));  // nothing written
      EXPECT_EQ(r.position, 0);
    }
  }
}

TEST(GZlibCodec, DecompressRoundTripsAndRefusesWhatDoesNotFit) {
  const Bytes settings = SettingsLike(4096);
  const Bytes packed = Deflate(settings);
  Bytes truncated = packed;
  truncated.resize(packed.size() / 2);
  Bytes corrupt = packed;
  // XOR with a nonzero value is sure to change the byte. Should the damaged stream still decode,
  // zlib's trailing checksum exposes it.
  corrupt[packed.size() / 2] ^= 0x5A;
  struct Case {
    const char* name;
    Bytes input;
    size_t room;
    int answer;
    Bytes output;
  };
  // A refusal does not always leave the output untouched. 16001 bytes are refused with nothing
  // written even though 20000 would fit, whereas 5000 bytes into 4096 fill the block before the
  // answer is 0.
  const Case cases[] = {
      {"settings", packed, 4096, 1, settings},
      {"exactly 16000 bytes", Deflate(Bytes(16000, 3)), 16000, 1, Bytes(16000, 3)},
      {"16001 bytes exceed the block", Deflate(Bytes(16001, 3)), 20000, 0, {}},
      {"more than the output holds", Deflate(Bytes(5000, 'x')), 4096, 0, Bytes(4096, 'x')},
      {"empty input", {}, 4096, 0, {}},
      {"not zlib data", RandomBytes(100, 5), 4096, 0, {}},
      {"truncated", truncated, 4096, 0, {}},
      {"corrupt", corrupt, 4096, 0, {}},
      {"empty data compressed", Deflate({}), 4096, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = DecompressInto(c.input, c.room);
    EXPECT_EQ(r.answer, c.answer);
    Bytes want = c.output;
    // Padding with the filler also checks that nothing was written past the expected output.
    want.resize(c.room, 0xEE);
    EXPECT_EQ(r.block, want);
  }
}

TEST(GZlibCodec, ReadsTheWholeInputFromItsStart) {
  const Bytes settings = SettingsLike(3000);
  GMemoryInStream in(settings.data(), settings.size());
  // Both streams start away from 0 on purpose: Compress must still take all 3000 bytes and write
  // from the output's start, ending at the packed size rather than 100 beyond it.
  in.seekg(1000);
  Bytes block(2048, 0);
  GMemoryOutStream out(block.data(), block.size());
  out.seekp(100);
  GZlibCodec codec;
  ASSERT_EQ(codec.Compress(in, out), 1);
  const Bytes packed = Deflate(settings);
  EXPECT_EQ(out.tellp(), static_cast<std::streamoff>(packed.size()));
  EXPECT_EQ(Bytes(block.begin(), block.begin() + packed.size()), packed);

  // Decompress appends at the output's position.
  GMemoryInStream pin(packed.data(), packed.size());
  std::ostringstream text;
  text << "head:";
  ASSERT_EQ(codec.Decompress(pin, text), 1);
  EXPECT_EQ(text.str(), "head:" + std::string(settings.begin(), settings.end()));
}

TEST(GZlibCodec, PythonInflatesWhatCompressWrote) {
  if (std::system("python3 -c 'import zlib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  const Bytes settings = SettingsLike(4096);
  const Result r = CompressInto(settings, 4096);
  ASSERT_EQ(r.answer, 1);
  zktest::TempDir dir;
  const std::string path = dir.File("settings.z");
  {
    // The inner scope closes the file, flushing it before Python opens it.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(r.block.data()), r.position);
  }
  const std::string command =
      "python3 -c 'import zlib,sys; sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1],\"rb\").read()))' " +
      path;
  std::string out;
  EXPECT_EQ(zktest::RunShell(command, out), 0);
  EXPECT_EQ(Bytes(out.begin(), out.end()), settings);
}

}  // namespace zlibcodec_test
}  // namespace
