/*
 * Checks the typed streams over standard stream buffers: values as fixed-width little-endian
 * bytes, strings as a four-byte length and their characters. Most tests are tables whose rows hold
 * a callable, run on a fresh stream, and the bytes, state or consumed count it must leave. Helper
 * buffers limit the room, count syncs or hand out input in pieces, to reach the failure paths.
 * Failures are expected as state bits, and the last test, which adds the endian and text streams,
 * requires that no exception gets out.
 */
#include "rw/bstream.h"

#include <gtest/gtest.h>

#include <functional>
#include <ios>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rw/estream.h"
#include "rw/pstream.h"
#include "support/membuf.h"

namespace {
namespace bstream_test {

using zktest::Bytes;

// A literal with its embedded NULs.
template <size_t N>
std::string L(const char (&text)[N]) {
  // N counts the closing NUL of the literal, which is left off. Building from a plain pointer
  // would stop at the first NUL, so "ab\0|#" would lose its last three characters.
  return std::string(text, N - 1);
}

// Runs the writer on a new stream and returns what reached the buffer. Nothing is flushed here, so
// the writes must pass their bytes on at once. State is read while the stream still exists.
std::string Written(const std::function<void(RWOutStream&)>& write, int* state = nullptr) {
  std::stringbuf buffer;
  RWBinaryOutStream out(&buffer);
  write(out);
  if (state) *state = out.State();
  return buffer.str();
}

TEST(RWBinaryOutStream, WritesLittleEndianFixedWidths) {
  const uint16_t ushorts[] = {1, 0x0203};
  const int16_t shorts[] = {-1, 2};
  const uint32_t uints[] = {0x01020304};
  const int32_t ints[] = {-2};
  const float floats[] = {1.0f, -2.0f};
  const double doubles[] = {1.0};
  const unsigned char uchars[] = {0, 0xFF};
  struct Case {
    const char* name;
    std::function<void(RWOutStream&)> write;
    std::string bytes;
  };
  // A string has no terminator on the wire: "abc" is 03 00 00 00 and three letters, and a NUL
  // inside counts like any other character. Arrays carry no length, so an empty one writes nothing
  // at all.
  const Case cases[] = {
      {"class tag", [](RWOutStream& s) { s.WriteUShort(0x888F); }, Bytes({0x8F, 0x88})},
      {"string", [](RWOutStream& s) { s.WriteString("abc", 3); }, Bytes({3, 0, 0, 0, 'a', 'b', 'c'})},
      {"cstring", [](RWOutStream& s) { s.WriteCString("abc"); }, Bytes({3, 0, 0, 0, 'a', 'b', 'c'})},
      {"empty string", [](RWOutStream& s) { s.WriteString("", 0); }, Bytes({0, 0, 0, 0})},
      {"string with NUL", [](RWOutStream& s) { s.WriteString("a\0b", 3); },
       Bytes({3, 0, 0, 0, 'a', 0, 'b'})},
      {"short", [](RWOutStream& s) { s.WriteShort(-2); }, Bytes({0xFE, 0xFF})},
      {"int", [](RWOutStream& s) { s.WriteInt(-2); }, Bytes({0xFE, 0xFF, 0xFF, 0xFF})},
      {"uint", [](RWOutStream& s) { s.WriteUInt(0x01020304); }, Bytes({4, 3, 2, 1})},
      {"long is 4 bytes", [](RWOutStream& s) { s.WriteLong(-1); }, Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
      {"ulong", [](RWOutStream& s) { s.WriteULong(0x8888); }, Bytes({0x88, 0x88, 0, 0})},
      {"float", [](RWOutStream& s) { s.WriteFloat(1.0f); }, Bytes({0, 0, 0x80, 0x3F})},
      {"double", [](RWOutStream& s) { s.WriteDouble(1.0); }, Bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
      {"chars", [](RWOutStream& s) { s.WriteChar(':').WriteUChar(0xFF).WriteRawChar(-1).WriteRawUChar(7); },
       Bytes({':', 0xFF, 0xFF, 7})},
      {"ushorts", [&](RWOutStream& s) { s.WriteUShorts(ushorts, 2); }, Bytes({1, 0, 3, 2})},
      {"shorts", [&](RWOutStream& s) { s.WriteShorts(shorts, 2); }, Bytes({0xFF, 0xFF, 2, 0})},
      {"uints ulongs", [&](RWOutStream& s) { s.WriteUInts(uints, 1).WriteULongs(uints, 1); },
       Bytes({4, 3, 2, 1, 4, 3, 2, 1})},
      {"ints longs", [&](RWOutStream& s) { s.WriteInts(ints, 1).WriteLongs(ints, 1); },
       Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF})},
      {"floats", [&](RWOutStream& s) { s.WriteFloats(floats, 2); },
       Bytes({0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0})},
      {"doubles", [&](RWOutStream& s) { s.WriteDoubles(doubles, 1); },
       Bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
      {"uchars chars", [&](RWOutStream& s) { s.WriteUChars(uchars, 2).WriteChars("xy", 2); },
       Bytes({0, 0xFF, 'x', 'y'})},
      {"empty arrays", [&](RWOutStream& s) { s.WriteDoubles(doubles, 0).WriteChars("", 0); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at -1 so that the RW_GOOD checked below is known to come from the stream.
    int state = -1;
    EXPECT_EQ(Written(c.write, &state), c.bytes);
    EXPECT_EQ(state, RW_GOOD);
  }
}

TEST(RWBinaryOutStream, ShortWritesSetFail) {
  struct Case {
    const char* name;
    size_t room;
    std::function<void(RWOutStream&)> write;
    std::string kept;
  };
  const uint32_t values[] = {1, 2};
  // The bytes that still fit are kept and not taken back. With room for 6, the string leaves its
  // four length bytes and "ab"; with room for 5, the array leaves its first value and one byte of
  // the second.
  const Case cases[] = {
      {"ulong", 3, [](RWOutStream& s) { s.WriteULong(0x01020304); }, Bytes({4, 3, 2})},
      {"char", 0, [](RWOutStream& s) { s.WriteChar('a'); }, ""},
      {"raw uchar", 0, [](RWOutStream& s) { s.WriteRawUChar(1); }, ""},
      {"string text", 6, [](RWOutStream& s) { s.WriteString("abc", 3); }, Bytes({3, 0, 0, 0, 'a', 'b'})},
      {"array", 5, [&](RWOutStream& s) { s.WriteUInts(values, 2); }, Bytes({1, 0, 0, 0, 2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zktest::BoundedOutBuf buffer(c.room);
    RWBinaryOutStream out(&buffer);
    c.write(out);
    // Running out of room is RW_FAIL alone; RW_BAD is what a failed sync gives, as the next test
    // shows.
    EXPECT_EQ(out.State(), RW_FAIL);
    EXPECT_EQ(buffer.Bytes(), c.kept);
  }
}

TEST(RWBinaryOutStream, FlushSyncsTheBufferButDestructionDoesNot) {
  zktest::BoundedOutBuf good(16);
  {
    RWBinaryOutStream out(&good);
    // No flush follows, yet the four bytes are in the buffer afterwards. Destroying the stream
    // must not sync a buffer it was only lent.
    out.WriteUInt(1);
  }
  EXPECT_EQ(good.Syncs(), 0);
  EXPECT_EQ(good.Bytes().size(), 4u);

  RWBinaryOutStream out(&good);
  out.FlushOutput();
  EXPECT_EQ(good.Syncs(), 1);
  EXPECT_TRUE(out.IsGood());

  zktest::BoundedOutBuf failing(16, /*syncFails=*/true);
  RWBinaryOutStream bad(&failing);
  bad.FlushOutput();
  EXPECT_EQ(bad.State(), RW_BAD);
  EXPECT_TRUE(bad.IsBad());
  // HasFailed covers the bad state as well, so a caller who asks only that question still learns
  // of a failed sync.
  EXPECT_TRUE(bad.HasFailed());
}

TEST(RWBinaryOutStream, WritesIntoTheBufferOfAStandardStream) {
  std::ostringstream os;
  os.setstate(std::ios::failbit);  // the typed stream keeps its own state
  RWBinaryOutStream out(os);
  EXPECT_TRUE(out.IsGood());
  out.WriteUShort(0x888F);
  EXPECT_EQ(os.str(), Bytes({0x8F, 0x88}));
}

TEST(RWBinaryStreams, NullBufferIsBadAndSafe) {
  // With no buffer the stream is bad from the start, and each call must return without touching
  // the null pointer, so that chains like the one below still run through.
  RWBinaryOutStream out(static_cast<std::streambuf*>(nullptr));
  EXPECT_TRUE(out.IsBad());
  out.WriteULong(1).WriteChar('a').WriteString("ab", 2).FlushOutput();
  EXPECT_TRUE(out.HasFailed());

  RWBinaryInStream in(static_cast<std::streambuf*>(nullptr));
  EXPECT_TRUE(in.IsBad());
  // Set to 9 so that the 0 expected below is seen to be stored by the failed read; likewise text
  // must end up empty and not keep "xyz".
  uint32_t v = 9;
  char c = 0;
  char text[4] = "xyz";
  in.ReadULong(v).ReadChar(c).ReadString(text, 4);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(in.ReadRawByte(), -1);
}

// Reading: bytes in, value and state out.
TEST(RWBinaryInStream, ReadsValuesAndFailures) {
  struct Case {
    const char* name;
    std::string bytes;
    std::function<std::string(RWInStream&)> read;  // describes what was read
    std::string want;
    int state;
    size_t consumed;
  };
  auto str = [](uint32_t size) {
    return [size](RWInStream& s) {
      // One byte more than ReadString is told of, all filled with '#'. The byte after the bar
      // shows a write past the given size, and any '#' before it shows which bytes were left
      // alone.
      std::vector<char> buffer(size + 1, '#');
      s.ReadString(buffer.data(), size);
      return std::string(buffer.data(), size) + "|" + buffer[size];
    };
  };
  // A string too long for its buffer is cut, ended with a NUL and skipped to its end: length 5
  // into size 3 gives "ab", uses 4 + 5 = 9 bytes and leaves the 'z' for the next read. A cut
  // number counts missing bytes as zeros, so 01 02 reads as 513. A raw byte at the end gives -1
  // and leaves the state good, while ReadChar there fails.
  const Case cases[] = {
      {"ushort", Bytes({0x8F, 0x88}),
       [](RWInStream& s) { uint16_t v; s.ReadUShort(v); return std::to_string(v); }, "34959",
       RW_GOOD, 2},
      {"short", Bytes({0xFE, 0xFF}),
       [](RWInStream& s) { int16_t v; s.ReadShort(v); return std::to_string(v); }, "-2", RW_GOOD, 2},
      {"ulong two bytes left", Bytes({1, 2}),
       [](RWInStream& s) { uint32_t v = 7; s.ReadULong(v); return std::to_string(v); }, "513",
       RW_EOF | RW_FAIL, 2},
      {"double short", Bytes({0, 0, 0, 0}),
       [](RWInStream& s) { double v; s.ReadDouble(v); return std::to_string(v); }, "0.000000",
       RW_EOF | RW_FAIL, 4},
      {"char at the end", "",
       [](RWInStream& s) { char c = 0; s.ReadChar(c); return std::to_string(static_cast<unsigned char>(c)); },
       "255", RW_EOF | RW_FAIL, 0},
      {"raw byte at the end", "", [](RWInStream& s) { return std::to_string(s.ReadRawByte()); },
       "-1", RW_GOOD, 0},
      {"raw byte", Bytes({0xC8}), [](RWInStream& s) { return std::to_string(s.ReadRawByte()); },
       "200", RW_GOOD, 1},
      {"string fits", Bytes({3, 0, 0, 0, 'a', 'b', 'c'}), str(6), L("abc\0##|#"), RW_GOOD, 7},
      {"string exactly fits", Bytes({3, 0, 0, 0, 'a', 'b', 'c'}), str(4), L("abc\0|#"), RW_GOOD, 7},
      {"string truncated", Bytes({5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'z'}), str(3), L("ab\0|#"),
       RW_FAIL, 9},
      {"string into size 1", Bytes({2, 0, 0, 0, 'a', 'b'}), str(1), L("\0|#"), RW_FAIL,
       6},
      {"string into size 0", Bytes({2, 0, 0, 0, 'a', 'b'}), str(0), "|#", RW_FAIL, 6},
      {"string length cut", Bytes({3, 0}), str(4), L("\0###|#"), RW_EOF | RW_FAIL,
       2},
      {"string text cut", Bytes({5, 0, 0, 0, 'a', 'b'}), str(8), L("ab\0\0\0\0##|#"),
       RW_EOF | RW_FAIL, 6},
      {"string skip cut", Bytes({9, 0, 0, 0, 'a', 'b', 'c'}), str(2), L("a\0|#"),
       RW_EOF | RW_FAIL, 7},
      {"huge length", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a'}), str(2), L("a\0|#"),
       RW_EOF | RW_FAIL, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pieces of three bytes make a four-byte value or length straddle two of them, so a read that
    // stops at the end of one piece would come out short.
    zktest::ChunkedInBuf buffer(c.bytes, 3);
    RWBinaryInStream in(&buffer);
    const std::string got = c.read(in);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(in.State(), c.state);
    // Shows where the next read would start, which the value alone does not tell: a cut string
    // must still be consumed whole.
    EXPECT_EQ(buffer.Consumed(), c.consumed);
  }
}

}  // namespace bstream_test
}  // namespace

namespace {
namespace bstream_test {

// A buffer whose every transfer throws, as the standard file buffer does
// over a directory.
class ThrowingBuffer : public std::streambuf {
 protected:
  // No get or put area is ever set, so reads arrive here through underflow and writes through
  // overflow, block transfers included.
  int_type underflow() override { throw std::ios_base::failure("read error"); }
  int_type overflow(int_type) override { throw std::ios_base::failure("write error"); }
  int sync() override { throw std::ios_base::failure("sync error"); }
};

// The library's streams never throw: the buffer's failure is their state.
TEST(StreamsOverAThrowingBuffer, FailWithoutThrowing) {
  const std::function<RWInStream*(std::streambuf*)> readers[] = {
      [](std::streambuf* b) -> RWInStream* { return new RWBinaryInStream(b); },
      [](std::streambuf* b) -> RWInStream* { return new RWEndianInStream(b); },
      [](std::streambuf* b) -> RWInStream* { return new RWTextInStream(b); },
  };
  for (const auto& make : readers) {
    // Declared before the stream, so it is destroyed after it and the stream never holds a
    // dangling pointer.
    ThrowingBuffer buffer;
    std::unique_ptr<RWInStream> in;
    // Construction is checked too, since a stream that touches its buffer there would meet the
    // exception at that point.
    ASSERT_NO_THROW(in.reset(make(&buffer)));
    uint32_t v = 7;
    char text[8] = {};
    EXPECT_NO_THROW(in->ReadULong(v));
    // Called on a stream that has already failed: later reads must stay quiet as well, not just
    // the first.
    EXPECT_NO_THROW(in->ReadString(text, sizeof text));
    EXPECT_FALSE(in->IsGood());
  }
  const std::function<RWOutStream*(std::streambuf*)> writers[] = {
      [](std::streambuf* b) -> RWOutStream* { return new RWBinaryOutStream(b); },
      [](std::streambuf* b) -> RWOutStream* { return new RWEndianOutStream(b, 0); },
      [](std::streambuf* b) -> RWOutStream* { return new RWTextOutStream(b); },
  };
  for (const auto& make : writers) {
    ThrowingBuffer buffer;
    std::unique_ptr<RWOutStream> out;
    ASSERT_NO_THROW(out.reset(make(&buffer)));
    EXPECT_NO_THROW(out->WriteULong(1).WriteCString("abc").FlushOutput());
    // Asks only that the state is no longer good, which holds for all three kinds without fixing
    // which bits each of them sets.
    EXPECT_FALSE(out->IsGood());
  }
}

}  // namespace bstream_test
}  // namespace
