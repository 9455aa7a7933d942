// Every operation of the typed stream interfaces, written and read back in
// every format, over buffers that deliver their bytes in small pieces.
#include "rw/vstream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rw/bstream.h"
#include "rw/estream.h"
#include "rw/pstream.h"
#include "support/membuf.h"

namespace {
namespace vstream_test {

// One stream format under test: a label for the test name and two factories, which build a writer
// and a reader over a buffer that the caller keeps alive.
struct Format {
  const char* name;
  std::unique_ptr<RWOutStream> (*writer)(std::streambuf*);
  std::unique_ptr<RWInStream> (*reader)(std::streambuf*);
};

// The endian writer is told its byte order, 0 or 1, but the reader is given only the buffer. It
// has to learn the order from the stream, so one reader serves both rows.
const Format kFormats[] = {
    {"binary", [](std::streambuf* b) -> std::unique_ptr<RWOutStream> { return std::make_unique<RWBinaryOutStream>(b); },
     [](std::streambuf* b) -> std::unique_ptr<RWInStream> { return std::make_unique<RWBinaryInStream>(b); }},
    {"endian little", [](std::streambuf* b) -> std::unique_ptr<RWOutStream> { return std::make_unique<RWEndianOutStream>(b, 0); },
     [](std::streambuf* b) -> std::unique_ptr<RWInStream> { return std::make_unique<RWEndianInStream>(b); }},
    {"endian big", [](std::streambuf* b) -> std::unique_ptr<RWOutStream> { return std::make_unique<RWEndianOutStream>(b, 1); },
     [](std::streambuf* b) -> std::unique_ptr<RWInStream> { return std::make_unique<RWEndianInStream>(b); }},
    {"text", [](std::streambuf* b) -> std::unique_ptr<RWOutStream> { return std::make_unique<RWTextOutStream>(b); },
     [](std::streambuf* b) -> std::unique_ptr<RWInStream> { return std::make_unique<RWTextInStream>(b); }},
};

class TypedStreams : public ::testing::TestWithParam<Format> {
 protected:
  // Runs the body against a fresh writer of the current format and answers the bytes. The flush
  // comes before the buffer is read, so that output the writer may still hold is included.
  std::string Write(void (*body)(RWOutStream&)) {
    std::stringbuf buffer;
    auto out = GetParam().writer(&buffer);
    body(*out);
    out->FlushOutput();
    EXPECT_TRUE(out->IsGood());
    return buffer.str();
  }
};

// Builds the same n values at each call, so a test can write one copy and compare with another.
// The multiplication scatters the values over the range of T: element 1 is 2654434761 as uint32_t
// and 30153 as uint16_t. The ends are then set to the smallest and largest value. n must be at
// least 1, because front and back need an element.
template <typename T>
std::vector<T> Spread(size_t n) {
  std::vector<T> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i] = static_cast<T>(static_cast<int64_t>(i * 2654435761u) - 1000);
  }
  v.front() = std::numeric_limits<T>::min();
  v.back() = std::numeric_limits<T>::max();
  return v;
}

constexpr size_t kLong = 700;  // more than one block of conversions

// Writes a fixed sequence that EveryOperationRoundTrips reads back. A change in the order, types
// or counts here needs the same change there, since the reads are matched to the writes by
// position alone.
void WriteEverything(RWOutStream& s) {
  // Braces, quotes and a line end are characters that a text format could take for its own syntax.
  // The count of 9 leaves out the terminator.
  s.WriteString("a{b} \"q\"\n", 9);
  // 0x888F has two different bytes and its top bit set, so swapped bytes or a mistaken sign would
  // show. The others are limits of their types.
  s.WriteUShort(0x888F).WriteShort(INT16_MIN).WriteULong(UINT32_MAX).WriteLong(INT32_MIN);
  s.WriteUInt(7).WriteInt(-7).WriteFloat(-1.5e-7f).WriteDouble(6.02214076e23);
  s.WriteUChar(0xE9).WriteChar(':').WriteCString("").WriteCString("x");
  const double doubles[] = {0.1, -2.5, 1e-300};
  const float floats[] = {3.25f, -0.0f};
  s.WriteDoubles(doubles, 3).WriteFloats(floats, 2);
  // The vectors are temporaries that live to the end of the whole statement, so the pointers from
  // data() stay valid during the calls.
  s.WriteULongs(Spread<uint32_t>(kLong).data(), kLong).WriteLongs(Spread<int32_t>(kLong).data(), kLong);
  s.WriteUInts(Spread<uint32_t>(3).data(), 3).WriteInts(Spread<int32_t>(3).data(), 3);
  s.WriteUShorts(Spread<uint16_t>(kLong).data(), kLong).WriteShorts(Spread<int16_t>(kLong).data(), kLong);
  const unsigned char uchars[] = {0, 127, 128, 255};
  // The counts are explicit because the data contains a 0 byte, which would end a C string after
  // two characters.
  s.WriteUChars(uchars, 4).WriteRawUChar(200).WriteChars("\x80\x7f\x00z", 4).WriteRawChar('\xfe');
  s.WriteChar('}');
}

TEST_P(TypedStreams, EveryOperationRoundTrips) {
  const std::string data = Write(WriteEverything);
  // Pieces of 1 and 7 bytes make values straddle the refills of the buffer, while the last size
  // delivers everything at once.
  for (size_t chunk : {size_t{1}, size_t{7}, data.size()}) {
    SCOPED_TRACE(chunk);
    zktest::ChunkedInBuf buffer(data, chunk);
    auto in = GetParam().reader(&buffer);
    RWInStream& s = *in;
    char text[16];
    s.ReadString(text, sizeof text);
    EXPECT_EQ(std::string(text), "a{b} \"q\"\n");
    uint16_t us = 0;
    int16_t ss = 0;
    uint32_t ul = 0, ui = 0;
    int32_t sl = 0, si = 0;
    float f = 0;
    double d = 0;
    unsigned char uc = 0;
    char c = 0;
    s.ReadUShort(us).ReadShort(ss).ReadULong(ul).ReadLong(sl).ReadUInt(ui).ReadInt(si);
    s.ReadFloat(f).ReadDouble(d).ReadUChar(uc).ReadChar(c);
    EXPECT_EQ(us, 0x888F);
    EXPECT_EQ(ss, INT16_MIN);
    EXPECT_EQ(ul, UINT32_MAX);
    EXPECT_EQ(sl, INT32_MIN);
    EXPECT_EQ(ui, 7u);
    EXPECT_EQ(si, -7);
    EXPECT_EQ(f, -1.5e-7f);
    EXPECT_EQ(d, 6.02214076e23);
    EXPECT_EQ(uc, 0xE9);
    EXPECT_EQ(c, ':');
    // Filled beforehand, so that an empty string passes only if the read really stores a
    // terminator.
    char empty[4] = "zz";
    char x[2] = "";
    // Two bytes are just enough for "x" and its terminator.
    s.ReadString(empty, 4).ReadString(x, 2);
    EXPECT_STREQ(empty, "");
    EXPECT_STREQ(x, "x");
    double doubles[3];
    float floats[2];
    s.ReadDoubles(doubles, 3).ReadFloats(floats, 2);
    EXPECT_EQ(doubles[0], 0.1);
    EXPECT_EQ(doubles[1], -2.5);
    EXPECT_EQ(doubles[2], 1e-300);
    EXPECT_EQ(floats[0], 3.25f);
    // Negative zero compares equal to zero, so only the sign bit shows that it was preserved.
    EXPECT_TRUE(std::signbit(floats[1]));
    std::vector<uint32_t> ulongs(kLong);
    std::vector<int32_t> longs(kLong);
    std::vector<uint32_t> uints(3);
    std::vector<int32_t> ints(3);
    std::vector<uint16_t> ushorts(kLong);
    std::vector<int16_t> shorts(kLong);
    s.ReadULongs(ulongs.data(), kLong).ReadLongs(longs.data(), kLong);
    s.ReadUInts(uints.data(), 3).ReadInts(ints.data(), 3);
    s.ReadUShorts(ushorts.data(), kLong).ReadShorts(shorts.data(), kLong);
    EXPECT_EQ(ulongs, Spread<uint32_t>(kLong));
    EXPECT_EQ(longs, Spread<int32_t>(kLong));
    EXPECT_EQ(uints, Spread<uint32_t>(3));
    EXPECT_EQ(ints, Spread<int32_t>(3));
    EXPECT_EQ(ushorts, Spread<uint16_t>(kLong));
    EXPECT_EQ(shorts, Spread<int16_t>(kLong));
    unsigned char uchars[4];
    unsigned char rawU = 0;
    char chars[4];
    char rawC = 0;
    char close = 0;
    // The closing brace comes last: it arrives correctly only if the array and raw reads before it
    // took exactly their own bytes.
    s.ReadUChars(uchars, 4).ReadRawUChar(rawU).ReadChars(chars, 4).ReadRawChar(rawC).ReadChar(close);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(uchars), 4), std::string("\x00\x7f\x80\xff", 4));
    EXPECT_EQ(rawU, 200);
    EXPECT_EQ(std::string(chars, 4), std::string("\x80\x7f\x00z", 4));
    EXPECT_EQ(rawC, '\xfe');
    EXPECT_EQ(close, '}');
    EXPECT_TRUE(s.IsGood());
    // The reader has taken each byte written, so nothing is left over that a following value would
    // trip on.
    EXPECT_EQ(buffer.Consumed(), data.size());
    // Past the end: a reader that tests the state stops.
    uint32_t more = 0;
    s.ReadUInt(more);
    EXPECT_TRUE(s.AtEnd());
    EXPECT_TRUE(s.HasFailed());
  }
}

TEST_P(TypedStreams, ReadingPastTheEndFailsForEveryOperation) {
  using Read = void (*)(RWInStream&);
  // One entry for each read operation, so that none can run out of data without setting the state.
  // The array reads ask for two elements. The lambdas capture nothing and so convert to plain
  // function pointers.
  const Read reads[] = {
      [](RWInStream& s) { uint32_t v[2]; s.ReadULongs(v, 2); },
      [](RWInStream& s) { uint32_t v[2]; s.ReadUInts(v, 2); },
      [](RWInStream& s) { uint16_t v[2]; s.ReadUShorts(v, 2); },
      [](RWInStream& s) { unsigned char v[2]; s.ReadUChars(v, 2); },
      [](RWInStream& s) { int16_t v[2]; s.ReadShorts(v, 2); },
      [](RWInStream& s) { int32_t v[2]; s.ReadLongs(v, 2); },
      [](RWInStream& s) { int32_t v[2]; s.ReadInts(v, 2); },
      [](RWInStream& s) { float v[2]; s.ReadFloats(v, 2); },
      [](RWInStream& s) { double v[2]; s.ReadDoubles(v, 2); },
      [](RWInStream& s) { char v[2]; s.ReadChars(v, 2); },
      [](RWInStream& s) { unsigned char v; s.ReadRawUChar(v); },
      [](RWInStream& s) { char v; s.ReadRawChar(v); },
      [](RWInStream& s) { char v[4]; s.ReadString(v, 4); },
      [](RWInStream& s) { uint32_t v; s.ReadULong(v); },
      [](RWInStream& s) { uint32_t v; s.ReadUInt(v); },
      [](RWInStream& s) { uint16_t v; s.ReadUShort(v); },
      [](RWInStream& s) { unsigned char v; s.ReadUChar(v); },
      [](RWInStream& s) { int16_t v; s.ReadShort(v); },
      [](RWInStream& s) { int32_t v; s.ReadLong(v); },
      [](RWInStream& s) { int32_t v; s.ReadInt(v); },
      [](RWInStream& s) { float v; s.ReadFloat(v); },
      [](RWInStream& s) { double v; s.ReadDouble(v); },
      [](RWInStream& s) { char v; s.ReadChar(v); },
  };
  const std::string data = Write([](RWOutStream&) {});  // just the header, if any
  for (size_t i = 0; i < std::size(reads); ++i) {
    SCOPED_TRACE(i);
    // Each operation gets its own buffer and reader, because the state bits set by one failure
    // would otherwise make the next check pass.
    zktest::ChunkedInBuf buffer(data, 4);
    auto in = GetParam().reader(&buffer);
    // Building the reader may consume a header but must not fail; otherwise the checks after the
    // read would prove nothing about the read.
    ASSERT_TRUE(in->IsGood());
    reads[i](*in);
    EXPECT_TRUE(in->AtEnd());
    EXPECT_TRUE(in->HasFailed());
  }
  zktest::ChunkedInBuf buffer(data, 4);
  // The raw byte read has no output argument, so it reports the end through its result, -1. The
  // temporary reader lives until the statement ends.
  EXPECT_EQ(GetParam().reader(&buffer)->ReadRawByte(), -1);
}

TEST_P(TypedStreams, StateBitsAreReplacedBySetState) {
  std::stringbuf buffer;
  auto out = GetParam().writer(&buffer);
  EXPECT_TRUE(out->IsGood());
  // SetState replaces the whole state, so adding a bit means combining it with the current one.
  // Setting RW_EOF alone below therefore clears the failure.
  out->SetState(out->State() | RW_FAIL);
  EXPECT_TRUE(out->HasFailed());
  EXPECT_FALSE(out->IsBad());
  out->SetState(RW_EOF);
  EXPECT_TRUE(out->AtEnd());
  EXPECT_FALSE(out->HasFailed());
  EXPECT_FALSE(out->IsGood());
  out->SetState(RW_GOOD);
  // A failed stream still moves bytes; only the bits tell.
  out->SetState(RW_FAIL);
  // The size is compared without a flush in between, so the written value has to reach the buffer
  // at once, even with the fail bit set.
  const size_t before = buffer.str().size();
  out->WriteUInt(1);
  EXPECT_GT(buffer.str().size(), before);
  EXPECT_EQ(out->State(), RW_FAIL);
}

INSTANTIATE_TEST_SUITE_P(AllFormats, TypedStreams, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& info) {
                           // Test names may hold only letters, digits and underscores, so "endian
                           // little" becomes "endian_little".
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == ' ') c = '_';
                           }
                           return name;
                         });

}  // namespace vstream_test
}  // namespace
