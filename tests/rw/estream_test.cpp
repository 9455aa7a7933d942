/*
 * Checks the byte format of the endian streams from both ends. The writer tests compare the
 * complete output with a nine-byte header and hand-written bytes. The reader tests supply such
 * bytes, with a header that claims some byte order and some integer widths, and compare the value
 * as text, the state bits and the amount of input consumed. Writer and reader are not run against
 * each other, so a mistake made alike in both would still show. The header has to come first in
 * the input, since it tells how the values after it are laid out.
 */
#include "rw/estream.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "persist/memstream.h"
#include "rw/rwerr.h"
#include "support/errors.h"
#include "support/membuf.h"

namespace {
namespace estream_test {

using zktest::Bytes;

// Nine bytes: 'e', 's', version 1, the order (0 little, 1 big), the widths of short, int and long,
// a 2, and the width of the size type. The order byte is the one difference between the two
// constants.
const std::string kHeaderLittle = Bytes({0x65, 0x73, 1, 0, 2, 4, 4, 2, 4});
const std::string kHeaderBig = Bytes({0x65, 0x73, 1, 1, 2, 4, 4, 2, 4});

// A header with the given order and widths of short, int, long and size type.
std::string Header(int order, int shortSize, int intSize, int longSize, int sizeSize) {
  // The eighth byte stays 2, as in the constants above, so the cases built here do not vary it.
  return Bytes({'e', 's', 1, order, shortSize, intSize, longSize, 2, sizeSize});
}

// Each case gets a new buffer and stream, so the expected output is the header followed by that
// case's values alone.
TEST(RWEndianOutStream, WritesHeaderThenValuesInTheChosenOrder) {
  const uint16_t ushorts[] = {0x0102, 0x0304};
  const int32_t ints[] = {1, -2};
  const double doubles[] = {1.0};
  struct Case {
    const char* name;
    // 0 asks for little, 1 for big, 2 for the order of the host.
    int order;
    std::function<void(RWOutStream&)> write;
    std::string bytes;  // after the header
  };
  // Longs take four bytes whatever the compiler's own long is: -2 is FF FF FF FE. A string is its
  // length as a four-byte integer and then its characters, with no terminator, so "ab" takes six
  // bytes. Arrays carry no count: two ushorts are just 01 02 03 04.
  const Case cases[] = {
      {"host order", 2, [](RWOutStream&) {}, ""},
      {"big ushort", 1, [](RWOutStream& s) { s.WriteUShort(0x888F); }, Bytes({0x88, 0x8F})},
      {"big uint", 1, [](RWOutStream& s) { s.WriteUInt(3); }, Bytes({0, 0, 0, 3})},
      {"little ushort", 0, [](RWOutStream& s) { s.WriteUShort(0x888F); }, Bytes({0x8F, 0x88})},
      {"little uint", 0, [](RWOutStream& s) { s.WriteUInt(3); }, Bytes({3, 0, 0, 0})},
      {"big short long ulong int", 1,
       [](RWOutStream& s) { s.WriteShort(-2).WriteLong(-2).WriteULong(0x01020304).WriteInt(5); },
       Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFE, 1, 2, 3, 4, 0, 0, 0, 5})},
      {"big float double", 1, [](RWOutStream& s) { s.WriteFloat(1.0f).WriteDouble(1.0); },
       Bytes({0x3F, 0x80, 0, 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})},
      {"big string", 1, [](RWOutStream& s) { s.WriteString("ab", 2).WriteCString("c"); },
       Bytes({0, 0, 0, 2, 'a', 'b', 0, 0, 0, 1, 'c'})},
      {"big arrays", 1,
       [&](RWOutStream& s) { s.WriteUShorts(ushorts, 2).WriteInts(ints, 2).WriteDoubles(doubles, 1); },
       Bytes({1, 2, 3, 4, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})},
      {"chars are single bytes", 1,
       [](RWOutStream& s) { s.WriteChar('{').WriteUChar(0xFF).WriteRawChar(1).WriteChars("ab", 2); },
       Bytes({'{', 0xFF, 1, 'a', 'b'})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stringbuf buffer;
    RWEndianOutStream out(&buffer, c.order);
    c.write(out);
    EXPECT_TRUE(out.IsGood());
    // The row with order 2 is compared with the little header, so it expects a little-endian host.
    // The next test checks host order on either kind.
    EXPECT_EQ(buffer.str(), (c.order == 1 ? kHeaderBig : kHeaderLittle) + c.bytes);
  }
}

// The 2 passed in is settled by the constructor: the accessor and byte 3 of the header both give
// the host's real order.
TEST(RWEndianOutStream, HostOrderIsRecordedInTheHeader) {
  std::ostringstream os;
  RWEndianOutStream out(os, 2);
  EXPECT_EQ(out.ByteOrder(), RWHostIsBigEndian);
  EXPECT_EQ(static_cast<int>(os.str()[3]), RWHostIsBigEndian);
}

TEST(RWEndianOutStream, BufferThatHoldsDataRaisesStream) {
  std::ostringstream os("abc");
  // An ostringstream made from a text starts writing at its beginning. Without this seek the
  // header would go over "abc" instead of after it.
  os.seekp(0, std::ios::end);
  // Has to exist before the stream, because the constructor is what raises the error.
  zktest::ScopedErrorCapture capture;
  RWEndianOutStream out(os, 0);
  ASSERT_EQ(capture.Messages().size(), 1u);
  EXPECT_EQ(capture.Messages()[0], "[STREAM] Bad input stream");
  EXPECT_EQ(os.str(), "abc" + kHeaderLittle);  // goes on after the handler returns
}

TEST(RWEndianOutStream, FixedMemoryBlockTakesTheHeaderFirst) {
  char block[16] = {};
  GMemoryOutStream os(block, sizeof block);
  RWEndianOutStream out(os, 0);  // no error: the block's room is not data
  out.WriteUShort(0x888F);
  EXPECT_TRUE(out.IsGood());
  // Nine header bytes and two of the value make 11. The length is given because the order byte of
  // the header is zero and would end a C string after three characters.
  EXPECT_EQ(std::string(block, 11), kHeaderLittle + Bytes({0x8F, 0x88}));
}

// Four bytes of room cannot take the nine-byte header, so the failure shows before any value is
// written.
TEST(RWEndianOutStream, BufferWithoutRoomFails) {
  zktest::BoundedOutBuf buffer(4);
  RWEndianOutStream out(&buffer, 0);
  EXPECT_TRUE(out.HasFailed());
}

// One row for RunReadCases. The bytes include the header, and the value is compared as text so
// that integers, floats and strings can share one table.
struct ReadCase {
  const char* name;
  std::string bytes;
  std::function<std::string(RWInStream&)> read;
  std::string want;
  // The exact state bits: RW_FAIL alone also says that the end of the input was not run into.
  int state;
};

// Makes a reader from a member such as ReadInt. T must be named and match the type the member
// fills; Op is deduced. std::to_string prints floats with six decimals, hence "-2.000000" in the
// tables.
template <typename T, typename Op>
std::function<std::string(RWInStream&)> One(Op op) {
  return [op](RWInStream& s) {
    T v{};
    (s.*op)(v);
    return std::to_string(v);
  };
}

// Runs each row on a stream of its own. The chunk size of 5 is less than the header's nine bytes,
// so header and values have to be put together from several pieces.
void RunReadCases(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    zktest::ChunkedInBuf buffer(c.bytes, 5);
    RWEndianInStream in(&buffer);
    // Stops here if the header was refused, so that a header problem is not mistaken for a wrong
    // value.
    ASSERT_TRUE(in.IsGood());
    EXPECT_EQ(c.read(in), c.want);
    EXPECT_EQ(in.State(), c.state);
    // The field is consumed at the writer's width even if its value does not fit. An 8-byte int
    // that fails still uses up 9 + 8 = 17 bytes, which keeps the reader in step with what follows.
    EXPECT_EQ(buffer.Consumed(), c.bytes.size());
  }
}

// The values differ when read backwards: 88 8F is 0x88 * 256 + 0x8F = 34959 in big order, but
// would be 36744 in little order.
TEST(RWEndianInStream, ConvertsTheWritersOrder) {
  RunReadCases({
      {"big ushort", kHeaderBig + Bytes({0x88, 0x8F}), One<uint16_t>(&RWInStream::ReadUShort),
       "34959", RW_GOOD},
      {"little ushort", kHeaderLittle + Bytes({0x8F, 0x88}), One<uint16_t>(&RWInStream::ReadUShort),
       "34959", RW_GOOD},
      {"big int", kHeaderBig + Bytes({0xFF, 0xFF, 0xFF, 0xFE}), One<int32_t>(&RWInStream::ReadInt),
       "-2", RW_GOOD},
      {"big ulong", kHeaderBig + Bytes({1, 2, 3, 4}), One<uint32_t>(&RWInStream::ReadULong),
       "16909060", RW_GOOD},
      {"big float", kHeaderBig + Bytes({0xC0, 0, 0, 0}), One<float>(&RWInStream::ReadFloat),
       "-2.000000", RW_GOOD},
      {"big double", kHeaderBig + Bytes({0x3F, 0xF0, 0, 0, 0, 0, 0, 0}),
       One<double>(&RWInStream::ReadDouble), "1.000000", RW_GOOD},
      {"any non-zero order byte is big", Header(7, 2, 4, 4, 4) + Bytes({0x12, 0x34}),
       One<uint16_t>(&RWInStream::ReadUShort), "4660", RW_GOOD},
  });
}

// The header's widths decide how many bytes are taken. A narrower field is widened by the sign
// rule of the type asked for: FF FE is -2 as an int and 65534 as an unsigned one.
TEST(RWEndianInStream, ResizesIntegersOfOtherWidths) {
  // Of a wider field the low bytes are kept, and the read is good only if the dropped bytes merely
  // extend the value. Eight bytes of -2 fit an int, but as unsigned they give 4294967294 with
  // RW_FAIL. Likewise 0x80000000 in eight bytes is positive, so as an int it turns negative and
  // fails. A field cut short gives what arrived: 1 and 2 in little order make 1 + 2 * 256 = 513.
  RunReadCases({
      {"int 2 negative", Header(1, 2, 2, 4, 4) + Bytes({0xFF, 0xFE}),
       One<int32_t>(&RWInStream::ReadInt), "-2", RW_GOOD},
      {"uint 2 is not sign extended", Header(1, 2, 2, 4, 4) + Bytes({0xFF, 0xFE}),
       One<uint32_t>(&RWInStream::ReadUInt), "65534", RW_GOOD},
      {"int 2 little", Header(0, 2, 2, 4, 4) + Bytes({0xFE, 0x7F}),
       One<int32_t>(&RWInStream::ReadInt), "32766", RW_GOOD},
      {"int 8 fits", Header(0, 2, 8, 4, 4) + Bytes({5, 0, 0, 0, 0, 0, 0, 0}),
       One<int32_t>(&RWInStream::ReadInt), "5", RW_GOOD},
      {"int 8 negative fits", Header(0, 2, 8, 4, 4) + Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       One<int32_t>(&RWInStream::ReadInt), "-2", RW_GOOD},
      {"int 8 too big keeps low bytes", Header(1, 2, 8, 4, 4) + Bytes({0, 0, 0, 1, 0, 0, 0, 5}),
       One<int32_t>(&RWInStream::ReadInt), "5", RW_FAIL},
      {"uint 8 of a negative", Header(0, 2, 8, 4, 4) + Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       One<uint32_t>(&RWInStream::ReadUInt), "4294967294", RW_FAIL},
      {"int 8 sign lost", Header(0, 2, 8, 4, 4) + Bytes({0, 0, 0, 0x80, 0, 0, 0, 0}),
       One<int32_t>(&RWInStream::ReadInt), "-2147483648", RW_FAIL},
      {"long 8 from a 64-bit writer", Header(0, 2, 4, 8, 4) + Bytes({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}),
       One<int32_t>(&RWInStream::ReadLong), "2147483647", RW_GOOD},
      {"ulong 8", Header(1, 2, 4, 8, 4) + Bytes({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
       One<uint32_t>(&RWInStream::ReadULong), "4294967295", RW_GOOD},
      {"short 1 signed", Header(0, 1, 4, 4, 4) + Bytes({0x80}), One<int16_t>(&RWInStream::ReadShort),
       "-128", RW_GOOD},
      {"ushort 1", Header(0, 1, 4, 4, 4) + Bytes({0x80}), One<uint16_t>(&RWInStream::ReadUShort),
       "128", RW_GOOD},
      {"short 4 big", Header(1, 4, 4, 4, 4) + Bytes({0, 0, 0x12, 0x34}),
       One<uint16_t>(&RWInStream::ReadUShort), "4660", RW_GOOD},
      {"short 4 overflow", Header(1, 4, 4, 4, 4) + Bytes({0, 1, 0x12, 0x34}),
       One<uint16_t>(&RWInStream::ReadUShort), "4660", RW_FAIL},
      {"int 20, the widest", Header(0, 2, 20, 4, 4) + Bytes({9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       One<int32_t>(&RWInStream::ReadInt), "9", RW_GOOD},
      {"int 3 short read", Header(0, 2, 3, 4, 4) + Bytes({1, 2}),
       One<int32_t>(&RWInStream::ReadInt), "513", RW_EOF | RW_FAIL},
  });
}

TEST(RWEndianInStream, ResizesArraysElementByElement) {
  // 300 ints written 2 bytes wide, most significant first: more than one
  // block of conversions, with a negative value among them.
  std::string data = Header(1, 2, 2, 8, 4);
  for (int i = 0; i < 300; ++i) {
    // The largest value is 299 * 100 = 29900, so each one fits in two signed bytes.
    const int v = i == 200 ? -300 : i * 100;
    // High byte first, as the header says: -300 becomes FE D4.
    data += Bytes({(v >> 8) & 0xFF, v & 0xFF});
  }
  // An odd chunk size makes some of the two-byte elements straddle two pieces.
  zktest::ChunkedInBuf buffer(data, 7);
  RWEndianInStream in(&buffer);
  // One element more than is read; its 42 shows below that nothing is written past the count.
  std::vector<int32_t> values(301, 42);
  in.ReadInts(values.data(), 300);
  EXPECT_TRUE(in.IsGood());
  for (int i = 0; i < 300; ++i) {
    const int32_t want = i == 200 ? -300 : static_cast<int16_t>(i * 100);
    ASSERT_EQ(values[i], want) << i;
  }
  EXPECT_EQ(values[300], 42);

  // Longs written 8 bytes wide: one that does not fit sets fail, the others
  // are read all the same.
  std::string longs = Header(0, 2, 4, 8, 4);
  longs += Bytes({1, 0, 0, 0, 0, 0, 0, 0});
  // Low half 2, high half 1: 4294967298, too big for 32 bits, so 2 is kept and fail is set.
  longs += Bytes({2, 0, 0, 0, 1, 0, 0, 0});
  longs += Bytes({3, 0, 0, 0, 0, 0, 0, 0});
  zktest::ChunkedInBuf longBuffer(longs, 64);
  RWEndianInStream longIn(&longBuffer);
  int32_t three[3] = {};
  longIn.ReadLongs(three, 3);
  // Fail without end of file: the input held all three longs, and the error in the middle one did
  // not stop the third.
  EXPECT_EQ(longIn.State(), RW_FAIL);
  EXPECT_EQ(three[0], 1);
  EXPECT_EQ(three[1], 2);
  EXPECT_EQ(three[2], 3);

  // A cut array: what arrived is kept, the rest is zero.
  zktest::ChunkedInBuf cut(Header(1, 4, 4, 4, 4) + Bytes({0, 0, 0, 1, 0, 0}), 64);
  RWEndianInStream cutIn(&cut);
  // Starts as sevens so that a zero afterwards proves the reader wrote it. Only the first element
  // arrives whole; the second gets two of its four bytes, both zero, and the third none.
  uint32_t two[3] = {7, 7, 7};
  cutIn.ReadUInts(two, 3);
  EXPECT_EQ(cutIn.State(), RW_EOF | RW_FAIL);
  EXPECT_EQ(two[0], 1u);
  EXPECT_EQ(two[1], 0u);
  EXPECT_EQ(two[2], 0u);
}

TEST(RWEndianInStream, ReadsStringsWithTheWritersLengthWidth) {
  // Makes a reader with a buffer of the given size. The buffer starts full of '#', and the result
  // is taken up to the terminator, so it relies on ReadString ending the text even when it fails.
  auto str = [](uint32_t size) {
    return [size](RWInStream& s) {
      std::vector<char> buffer(size, '#');
      s.ReadString(buffer.data(), size);
      return std::string(buffer.data());
    };
  };
  // The length is taken at the int width when the size type is 4, so with two-byte ints 00 02 is a
  // whole length. The other size types use their own width. A buffer of 2 has room for "a" and its
  // terminator, yet the rest of "abc" is still consumed. If the length itself is unusable, as with
  // 1 + 2^32 in eight bytes, bad is set as well and the text is empty.
  RunReadCases({
      {"size type 4 through the int width", Header(1, 2, 2, 4, 4) + Bytes({0, 2, 'a', 'b'}), str(8),
       "ab", RW_GOOD},
      {"size type 2", Header(0, 2, 4, 4, 2) + Bytes({3, 0, 'a', 'b', 'c'}), str(8), "abc", RW_GOOD},
      {"size type 8", Header(1, 2, 4, 4, 8) + Bytes({0, 0, 0, 0, 0, 0, 0, 1, 'z'}), str(8), "z",
       RW_GOOD},
      {"truncated to the buffer", kHeaderBig + Bytes({0, 0, 0, 3, 'a', 'b', 'c'}), str(2), "a",
       RW_FAIL},
      {"length cut: fail and bad", kHeaderBig + Bytes({0, 0}), str(4), "",
       RW_EOF | RW_FAIL | RW_BAD},
      {"length too wide: fail and bad", Header(0, 2, 4, 4, 8) + Bytes({1, 0, 0, 0, 1, 0, 0, 0}),
       str(4), "", RW_FAIL | RW_BAD},
  });
}

TEST(RWEndianInStream, BadHeadersFailCleanly) {
  struct Case {
    const char* name;
    std::string bytes;
    int state;
    // How many input errors the constructor reports.
    uint32_t reports;
  };
  // A wrong byte or width is reported once, but each missing header byte is reported by itself: 9
  // for an empty input, 9 - 5 = 4 when five bytes arrive. The widths are tried on both sides of
  // their limits: a short of 18 passes and 19 does not, an int of 20 is read in an earlier test
  // and 21 is refused.
  const Case cases[] = {
      {"not e", Bytes({'x', 's', 1, 0, 2, 4, 4, 2, 4}), RW_FAIL, 1},
      {"not s", Bytes({'e', 'x', 1, 0, 2, 4, 4, 2, 4}), RW_FAIL, 1},
      {"version 2", Bytes({'e', 's', 2, 0, 2, 4, 4, 2, 4}), RW_FAIL, 1},
      {"empty", "", RW_EOF | RW_FAIL, 9},
      {"cut after five", Bytes({'e', 's', 1, 0, 2}), RW_EOF | RW_FAIL, 4},
      {"short width 0", Header(0, 0, 4, 4, 4), RW_FAIL, 1},
      {"int width 0", Header(0, 2, 0, 4, 4), RW_FAIL, 1},
      {"long width 0", Header(0, 2, 4, 0, 4), RW_FAIL, 1},
      {"size width 0", Header(0, 2, 4, 4, 0), RW_FAIL, 1},
      {"short width 19", Header(0, 19, 4, 4, 4), RW_FAIL, 1},
      {"int width 21", Header(0, 2, 21, 4, 4), RW_FAIL, 1},
      {"size width 255", Header(0, 2, 4, 4, 255), RW_FAIL, 1},
      {"short width 18 is fine", Header(0, 18, 4, 4, 4), RW_GOOD, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is kept outside the stream, so it must be cleared for each row to count only its
    // own reports.
    RWClearInputErrors();
    std::istringstream is(c.bytes);
    RWEndianInStream in(is);
    EXPECT_EQ(in.State(), c.state);
    EXPECT_EQ(RWInputErrorCount(), c.reports);
    if (c.reports) {
      EXPECT_EQ(RWLastInputError(), "[STREAM] Bad input stream");
    }
    // Every operation on it stays safe and bounded.
    int32_t v = 1;
    char text[4] = "xyz";
    int32_t many[8];
    in.ReadInt(v).ReadString(text, sizeof text).ReadInts(many, 8);
    // Holds for the good header too: nothing follows it, so the first read runs into the end.
    EXPECT_TRUE(in.HasFailed());
  }
  RWClearInputErrors();
}

}  // namespace estream_test
}  // namespace
