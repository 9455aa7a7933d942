// The PostScript writer's bytes: numbers, hexadecimal lines, ASCII85,
// binary-protocol quoting, inline data, buffering and its failures, the
// procedure-set resources, prolog, page wrappers, trailer and the operator
// emitters.
#include "postscript/pslib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "postscript/psprocs.h"
#include "pssink.h"

namespace {
namespace pslib_test {

using namespace std::string_literals;
using zktest::StringSink;
using zktest::WriterFixture;

// ------------------------------------------------------------------ numbers

TEST(PSLibNumbers, RealsAsThePageCodeWritesThem) {
  // Cases for the text form of a real: no zero before the point, no decimals for a whole value,
  // four decimals otherwise, and one closing space. A value that comes out as zero drops its sign
  // and decimals, so -0.0f and 0.00001f both give "0 ". 0.12f is stored as about 0.119999997,
  // which would truncate to .1199; since .1200 reads back as the same float, that is written
  // instead.
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, "0 "},          {-0.0f, "0 "},           {-0.5f, "-.5000 "},
      {100.0f, "100 "},      {12.25f, "12.2500 "},    {-3.0f, "-3 "},
      {0.05f, ".0500 "},     {1.0001f, "1.0001 "},    {0.00001f, "0 "},
      {32768.5f, "32768.5000 "}, {-40000.0f, "-40000 "}, {1.0e9f, "1000000000 "},
      // Floats just below a four-decimal number that is their nearest.
      {0.12f, ".1200 "},     {-0.12f, "-.1200 "},     {2.3f, "2.3000 "},
      {1234.5679f, "1234.5679 "}, {1000.3f, "1000.3000 "},
      // Every other float truncates: the truncation reads back as the same
      // float, or neither number does.
      {4096.0005f, "4096.0004 "}, {0.99999994f, ".9999 "}, {0.00005f, "0 "}, {0.11995f, ".1199 "},
  };
  for (const auto& c : cases) {
    // A fresh writer for each case keeps one case's buffer and line state out of the next.
    WriterFixture f;
    EXPECT_EQ(f.writer.WriteReal(c.value), 0);
    EXPECT_EQ(f.Take(), c.text) << c.value;
  }
}

TEST(PSLibNumbers, NumbersThatCannotBeWrittenLeaveTheErrorComment) {
  // The first two values are not finite. The third is finite but too large to convert, whereas
  // 1.0e9f in the cases above still has to be written.
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(), -1.0e30f};
  for (const float value : bad) {
    WriterFixture f;
    // A bad number is reported twice, by the return code and by a comment in the output. The
    // comment has its own line ends because a PostScript comment runs to the end of its line and
    // would otherwise swallow the operands behind it.
    EXPECT_EQ(f.writer.WriteReal(value), GPSLibWriter::kBadNumber);
    EXPECT_EQ(f.Take(), "\r\n%% PSLIB error in converting GReal to asc\r\n");
    EXPECT_EQ(f.writer.WriteFontReal(value), GPSLibWriter::kBadNumber);
    // Take hands over just what was written since the previous Take, so a single error comment is
    // expected here, not two.
    EXPECT_EQ(f.Take(), "\r\n%% PSLIB error in converting GReal to asc\r\n");
  }
}

TEST(PSLibNumbers, FontRealsCarryASignCharacter) {
  // A value that is not negative gets a space where the minus sign would stand: 1.0f gives " 1 "
  // and -2.5f gives "-2.5000 ". After that character the digits follow the same form as WriteReal.
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {1.0f, " 1 "}, {0.001f, " .0010 "}, {-2.5f, "-2.5000 "}, {0.0f, " 0 "}, {-0.25f, "-.2500 "},
  };
  for (const auto& c : cases) {
    WriterFixture f;
    EXPECT_EQ(f.writer.WriteFontReal(c.value), 0);
    EXPECT_EQ(f.Take(), c.text) << c.value;
  }
}

TEST(PSLibNumbers, IntegersAndArrays) {
  WriterFixture f;
  f.writer.WriteIntToken(-5);
  f.writer.WriteInt(2147483647);
  // The least 16-bit value has no positive counterpart in 16 bits, so a conversion that negates it
  // in that width would fail here.
  f.writer.WriteIntToken(static_cast<int16_t>(-32768));
  const int16_t values[] = {3, -4, 5};
  f.writer.WriteIntArray(values, 3);
  // A count of zero still writes the brackets, so an operator that expects an array finds an empty
  // one. Inside an array spaces stand only between elements, and nothing follows the closing
  // bracket.
  f.writer.WriteIntArray(values, 0);
  EXPECT_EQ(f.Take(), "-5 2147483647 -32768 [3 -4 5][]");
}

// -------------------------------------------------------------- hexadecimal

TEST(PSLibHex, StringsAndWords) {
  WriterFixture f;
  const uint8_t bytes[] = {0xAB, 0x01, 0xF0};
  // WriteHexString adds the angle brackets and WriteHex writes bare digits, two upper-case digits
  // a byte in both.
  f.writer.WriteHexString(bytes, 3);
  f.writer.WriteHex(bytes, 2);
  EXPECT_EQ(f.Take(), "<AB01F0>AB01");
  // Twenty words make 80 digits, just enough to pass the break at 76 digits, which falls after the
  // nineteenth word.
  std::vector<uint16_t> words(20);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(0x1000 + i);
  f.writer.WriteHexWords(words.data(), 20);
  std::string expected = "<";
  for (size_t i = 0; i < 20; ++i) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(words[i]));
    expected += text;
    if (i == 18) expected += "\r\n";  // the value that makes 76 digits
  }
  // The word form closes with a space after the bracket, which WriteHexString does not write.
  expected += "> ";
  EXPECT_EQ(f.Take(), expected);
}

TEST(PSLibHex, RunLinesAreKeptAcrossCalls) {
  WriterFixture f;
  const std::vector<uint8_t> bytes(30, 0x5A);
  // The first call leaves 60 digits on the line. The second adds 9 bytes to reach 78 digits,
  // breaks the line, and puts its other 21 bytes on the next one. If the column were forgotten
  // between calls, no break would appear at all.
  f.writer.WriteHexRun(bytes.data(), 30);
  f.writer.WriteHexRun(bytes.data(), 30);
  std::string expected;
  for (int i = 0; i < 39; ++i) expected += "5A";
  expected += "\r\n";
  for (int i = 0; i < 21; ++i) expected += "5A";
  EXPECT_EQ(f.Take(), expected);
  // The font code starts a fresh line.
  f.writer.ResetHexLine();
  f.writer.WriteHexRun(bytes.data(), 1);
  EXPECT_EQ(f.Take(), "5A");
}

// ----------------------------------------------------------------- ASCII85

TEST(PSLibASCII85, GroupsZerosAndTheFinalGroup) {
  // Four zero bytes shorten to "z", but a final group of one zero byte must be "!!": a partial
  // group of n bytes is padded with zeros and written as its first n + 1 characters, and "z" may
  // stand only for a full group. In the same way "Man" gives the first four of the five characters
  // of "Man ".
  const struct {
    std::vector<uint8_t> bytes;
    const char* text;
  } cases[] = {
      {{0, 0, 0, 0}, "z"},
      {{0}, "!!"},
      {{'M', 'a', 'n', ' '}, "9jqo^"},
      {{'M', 'a', 'n'}, "9jqo"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "s8W-!"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    WriterFixture f;
    // The last argument ends the data and so forces out a partial group. The result counts input
    // bytes, not characters written, and no end mark is added at this level.
    EXPECT_EQ(f.writer.WriteASCII85(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), true),
              c.bytes.size());
    EXPECT_EQ(f.Take(), c.text);
  }
}

TEST(PSLibASCII85, GroupsAndTheLinePersistBetweenCallsAndLinesBreakAt65) {
  WriterFixture f;
  const uint8_t man[] = {'M', 'a', 'n', ' '};
  // Two bytes are half a group, so they are held in the writer and nothing comes out until the
  // next call supplies the other two.
  f.writer.WriteASCII85(man, 2, false);
  EXPECT_EQ(f.Take(), "");
  f.writer.WriteASCII85(man + 2, 2, false);
  EXPECT_EQ(f.Take(), "9jqo^");
  std::vector<uint8_t> many;
  // Fourteen groups make 70 characters. With the 5 already on the line, twelve groups bring it to
  // 65, then comes the break, and two groups are left for the new line.
  for (int i = 0; i < 14; ++i) many.insert(many.end(), man, man + 4);
  f.writer.WriteASCII85(many.data(), static_cast<uint32_t>(many.size()), true);
  // The first call's group is on the line: twelve more fill it.
  std::string groups;
  for (int i = 0; i < 12; ++i) groups += "9jqo^";
  EXPECT_EQ(f.Take(), groups + "\r\n9jqo^9jqo^");
}

// Inline data written a piece a call keeps its lines within the
// conventions' 255 characters, in hexadecimal and in ASCII85; the filters
// skip the line ends.
TEST(PSLibData, LinesOfInlineDataStayShort) {
  for (const bool ascii85 : {false, true}) {
    SCOPED_TRACE(ascii85);
    WriterFixture f;
    f.writer.SetASCII85(ascii85);
    f.writer.BeginData(true);
    const std::vector<uint8_t> bytes(1000, 0x5A);
    // The pieces run from 3 to 9 bytes, so ASCII85 groups straddle the calls. These small calls
    // add up to 297 bytes, and one call of 1000 follows, so line lengths are tested both within a
    // call and across calls.
    for (int i = 0; i < 50; ++i) f.writer.WriteData(bytes.data(), static_cast<uint32_t>(i % 7 + 3));
    f.writer.WriteData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    f.writer.EndData(0, true);
    const std::string out = f.Take();
    size_t longest = 0;
    size_t lines = 0;
    for (size_t at = 0; at < out.size();) {
      // When no further line end exists, find returns npos and min turns it into the end of the
      // output. Adding 2 then moves past the end and stops the loop.
      const size_t end = std::min(out.find("\r\n", at), out.size());
      longest = std::max(longest, end - at);
      ++lines;
      at = end + 2;
    }
    EXPECT_LE(longest, 255u);
    // The line count keeps the length check from passing on output that is empty or too short to
    // need breaking. In hexadecimal the 1297 bytes make 2594 digits, which need at least eleven
    // lines even at 255 characters.
    EXPECT_GT(lines, 10u);
    // The data reads back whole.
    std::string digits;
    for (const char c : out) {
      if (c != '\r' && c != '\n') digits += c;
    }
    // The exact comparison covers hexadecimal, where each byte maps to the same two digits
    // wherever it falls; the ASCII85 pass checks only the line lengths and count.
    if (!ascii85) {
      size_t total = bytes.size();
      for (int i = 0; i < 50; ++i) total += static_cast<size_t>(i % 7 + 3);
      std::string hex = "<";
      for (size_t i = 0; i < total; ++i) hex += "5A";
      EXPECT_EQ(digits, hex + ">");
    }
  }
}

// ---------------------------------------------------------- binary protocol

TEST(PSLibBinary, ControlBytesAreQuoted) {
  WriterFixture f;
  // The byte 0x01 is itself the quote mark, so it has to be quoted as well or a reader would take
  // it for the start of a pair.
  const uint8_t quoted[] = {0x01, 0x03, 0x04, 0x05, 0x11, 0x13, 0x14, 0x1B, 0x1C};
  for (const uint8_t b : quoted) {
    f.writer.WriteBinary(&b, 1);
    // A quoted byte becomes 0x01 and the byte with bit 0x40 flipped, so 0x04 is sent as 0x01 0x44
    // and 0x1B as 0x01 0x5B. WriteBinary does this even while the binary protocol is switched off.
    const std::string expected = {'\x01', static_cast<char>(b ^ 0x40)};
    EXPECT_EQ(f.Take(), expected) << int{b};
  }
  // Neighbours of the quoted values, such as 0x02, 0x06 and 0x1D, must go through unchanged, as
  // must bytes from 0x40 up.
  const uint8_t plain[] = {0x00, 0x02, 0x06, 0x0A, 0x1D, 0x40, 0x80, 0xFF};
  f.writer.WriteBinary(plain, sizeof plain);
  // The length is passed because the data starts with a zero byte, which would end a C string at
  // once.
  EXPECT_EQ(f.Take(), std::string(reinterpret_cast<const char*>(plain), sizeof plain));
  // Pass-through follows the protocol choice.
  const uint8_t four = 0x04;
  f.writer.WritePassThrough(&four, 1);
  EXPECT_EQ(f.Take(), "\x04");
  f.writer.SetBinaryProtocol(true);
  f.writer.WritePassThrough(&four, 1);
  EXPECT_EQ(f.Take(), "\x01\x44");
}

// -------------------------------------------------------------- inline data

// Binary data opens with no delimiter: a "<" would be read as a data byte.
TEST(PSLibData, DelimitersByEncoding) {
  // The middle byte is one that binary output must quote, so the three encodings differ visibly.
  // In ASCII85 the bytes are padded to 0x0004FF00, whose base-85 digits start 0, 0, 45, 27 and
  // give "!!N<".
  const uint8_t data[] = {0x00, 0x04, 0xFF};
  const struct {
    bool binary;
    bool ascii85;
    uint32_t kind;
    int32_t decoder;
    // A std::string with the s suffix is needed for the binary cases, because their text begins
    // with a zero byte and would be empty if built from a plain literal.
    std::string text;
  } cases[] = {
      {false, false, 0, 1, "\r\n<0004FF>\r\n"},
      {false, true, 0, 2, "\r\n<~!!N<~>\r\n"},
      {true, false, 1, 0, "\x00\x01\x44\xFF\x80\r\n"s},
      {true, false, 0, 0, "\x00\x01\x44\xFF\r\n"s},
      {true, true, 1, 0, "\x00\x01\x44\xFF\x80\r\n"s},
  };
  for (const auto& c : cases) {
    WriterFixture f;
    // Binary wins when both switches are on: the last case gives decoder 0 and raw bytes although
    // ASCII85 is set. The kind matters to EndData in binary, where 1 adds a 0x80 byte before the
    // line end and 0 does not.
    f.writer.SetBinaryProtocol(c.binary);
    f.writer.SetASCII85(c.ascii85);
    EXPECT_EQ(f.writer.DataDecoder(), c.decoder);
    f.writer.BeginData(true);
    EXPECT_TRUE(f.writer.InData());
    f.writer.WriteData(data, 3);
    f.writer.EndData(c.kind, true);
    EXPECT_FALSE(f.writer.InData());
    EXPECT_EQ(f.Take(), c.text) << c.binary << c.ascii85;
  }
}

TEST(PSLibData, WithoutDelimitersOnlyTheLineEnds) {
  WriterFixture f;
  const uint8_t data[] = {0x12};
  f.writer.BeginData(false);
  f.writer.WriteData(data, 1);
  // Kind 1 adds no closing byte in hexadecimal, and the line ends stay even though the brackets
  // are left out.
  f.writer.EndData(1, false);
  EXPECT_EQ(f.Take(), "\r\n12\r\n");
}

// ---------------------------------------------------------------- buffering

TEST(PSLibBuffer, ATextThatDoesNotFitGoesWholeIntoTheEmptiedBuffer) {
  WriterFixture f;
  // The buffer holds 8192 bytes, so 8000 and 300 do not fit together. WriteString delivers the
  // 8000 first and keeps the 300 in one piece, instead of splitting them after 192.
  const std::string first(8000, 'a');
  const std::string second(300, 'b');
  f.writer.WriteString(first.c_str());
  EXPECT_EQ(f.sink.deliveries, 0);
  f.writer.WriteString(second.c_str());
  EXPECT_EQ(f.sink.deliveries, 1);
  EXPECT_EQ(f.sink.bytes, first);
  EXPECT_EQ(f.writer.BufferedBytes(), 300u);
  // Bytes fill the buffer to the last byte before a delivery.
  f.writer.Flush();
  f.sink.deliveries = 0;
  // WriteBytes does split its input: 20000 bytes fill the buffer twice and leave 3616 waiting.
  const std::string body(20000, 'c');
  f.writer.WriteBytes(body.data(), 20000);
  EXPECT_EQ(f.sink.deliveries, 2);
  EXPECT_EQ(f.writer.BufferedBytes(), 20000u - 2 * 8192u);
}

TEST(PSLibBuffer, NoSinkAndAFailingSink) {
  GPSLibWriter lone(nullptr);
  EXPECT_EQ(lone.Flush(), GPSLibWriter::kNoSink);
  const std::string big(8192, 'x');
  // Filling the buffer exactly succeeds without a sink, because delivery is put off until another
  // byte needs room. The next write is the one that reports the error.
  EXPECT_EQ(lone.WriteBytes(big.data(), 8192), 0);
  EXPECT_EQ(lone.WriteString("y"), GPSLibWriter::kNoSink);
  // With no sink the buffered bytes are kept and the refused "y" is not added.
  EXPECT_EQ(lone.BufferedBytes(), 8192u);

  WriterFixture f;
  f.sink.failFrom = 1;
  EXPECT_EQ(f.writer.WriteBytes(big.data(), 8192), 0);
  // The full buffer has to be delivered before "z" can be stored, so the sink's failure shows up
  // in this call and not in the one that filled the buffer. Unlike the case without a sink, the
  // waiting bytes are dropped.
  EXPECT_EQ(f.writer.WriteBytes("z", 1), 7);
  EXPECT_EQ(f.writer.Flush(), 0);  // nothing left to deliver
  EXPECT_EQ(f.sink.bytes, "");
}

// --------------------------------------------------------------- structure

std::string Head(const GPSProcSet& set) {
  // The resource comment must stand on its own line. The next line starts the definition with the
  // set's name, and the body follows directly after the space.
  return "%%BeginResource: procset "s + set.name + " " + set.version + " " + set.revision +
         "\r\n/" + set.name + " ";
}

TEST(PSLibProcSets, EachIsIncludedOnceAndOpenedOnce) {
  WriterFixture f;
  const GPSProcSet& s0 = *PSProcSet(0);
  f.writer.IncludeProcSet(0);
  EXPECT_EQ(f.Take(), Head(s0) + std::string(s0.body, s0.length) + "%%EndResource\r\n");
  // Inclusion is remembered by the writer, so asking again is harmless and writes nothing.
  f.writer.IncludeProcSet(0);
  EXPECT_EQ(f.Take(), "");
  // The download header's index writes set 0 again.
  f.writer.IncludeProcSet(GPSLibWriter::kProcSetAgain);
  EXPECT_EQ(f.Take(), Head(s0) + std::string(s0.body, s0.length) + "%%EndResource\r\n");
  f.writer.BeginProcSet(0);
  // A set that is already open is not opened twice; a second "begin" would need a second "end" to
  // balance it.
  f.writer.BeginProcSet(0);
  EXPECT_EQ(f.Take(), "ZK_Standard_Proc begin\r\n");
  const GPSProcSet& s1 = *PSProcSet(1);
  // Set 1 has not been included yet, so opening it writes its resource first. Its name has to be
  // defined before "begin" can use it.
  f.writer.BeginProcSet(1);
  EXPECT_EQ(f.Take(), Head(s1) + std::string(s1.body, s1.length) +
                          "%%EndResource\r\nMS_Win35_Proc begin\r\n");
  // Only the top of the begin stack closes.
  f.writer.EndProcSet(0);
  EXPECT_EQ(f.Take(), "");
  // PostScript's "end" pops whichever dictionary is on top, so the sets must close in the reverse
  // of their opening order. Closing set 0 while set 1 was on top is ignored for that reason.
  f.writer.EndProcSet(1);
  f.writer.EndProcSet(0);
  EXPECT_EQ(f.Take(), "end\r\nend\r\n");
  EXPECT_EQ(f.writer.OpenProcSets(), 0u);
  EXPECT_EQ(f.writer.IncludeProcSet(3), GPSLibWriter::kBadIndex);
}

TEST(PSLibProcSets, Names) {
  GPSLibWriter w(nullptr);
  // A starting value shows that a bad index empties the name and does not leave the old text in
  // place.
  RWCString name("x");
  EXPECT_EQ(w.GetProcSetName(0, name), 0);
  EXPECT_EQ(name, "ZK_Standard_Proc");
  EXPECT_EQ(w.GetProcSetName(1, name), 0);
  EXPECT_EQ(name, "MS_Win35_Proc");
  EXPECT_EQ(w.GetProcSetName(2, name), GPSLibWriter::kBadIndex);
  EXPECT_EQ(name, "");
}

// The header from the creator line to the start of the prolog, shared by the tests. Entries marked
// (atend) defer their values to the trailer, so WriteTrailer has to supply each of them.
const char kHeader[] =
    "%%Creator: ZK/Brel PS2 Driver\r\n"
    "%%BoundingBox: (atend)\r\n"
    "%%Pages: (atend)\r\n"
    "%%PageOrder: Special\r\n"
    "%%DocumentNeededResources: (atend)\r\n"
    "%%DocumentSuppliedResources: (atend)\r\n"
    "%%DocumentData: Clean8Bit\r\n"
    "%%LanguageLevel: 2\r\n"
    "%%EndComments\r\n\r\n"
    "%%BeginProlog\r\n";

std::string Resource(uint32_t i) {
  const GPSProcSet& s = *PSProcSet(i);
  return Head(s) + std::string(s.body, s.length) + "%%EndResource\r\n";
}

TEST(PSLibProlog, InOrder) {
  WriterFixture f;
  f.writer.WriteProlog(false);
  const std::string out = f.Take();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(out.rfind("%!PS-Adobe-3.0\r\n", 0), 0u);
  // The order matters to the interpreter: the sets are defined in the prolog before the setup
  // opens them, and setpagedevice, which resets the graphics state, runs before that state is
  // saved as pagegstatesave.
  const std::string expected = "%%Title: Untitled Document\r\n"s + kHeader + Resource(0) +
                               Resource(1) +
                               "%%EndProlog\r\n\r\n%%BeginSetup\r\n"
                               "<</ProcessColorModel /DeviceGray>> setpagedevice\r\n"
                               "ZK_Standard_Proc begin\r\nMS_Win35_Proc begin\r\n"
                               "/pagegstatesave gstate def\r\n%%EndSetup\r\n";
  const size_t title = out.find("%%Title: ");
  ASSERT_NE(title, std::string::npos);
  EXPECT_EQ(out.substr(title), expected);
  // Two comment lines between the version line and the title.
  EXPECT_EQ(std::count(out.begin(), out.begin() + static_cast<ptrdiff_t>(title), '\n'), 3);
}

TEST(PSLibProlog, ControlDBinarySwitchErrorHandlerAndLevelCheck) {
  WriterFixture f;
  f.writer.SetBinaryProtocol(true);
  f.writer.SetErrorHandler(true);
  f.writer.SetTitle("Report");
  f.writer.WriteProlog(true);
  const std::string out = f.Take();
  // With the argument true and the binary protocol on, the job starts with 0x04 and then 0x01 and
  // "M". These 3 bytes are written unquoted, and the version line with its line end adds 16, which
  // makes 19.
  EXPECT_EQ(out.substr(0, 19), "\x04\x01M%!PS-Adobe-3.0\r\n");
  EXPECT_NE(out.find("%%Title: Report\r\n"), std::string::npos);
  const GPSBody& handler = PSErrorHandler();
  // The error handler comes first in the prolog, ahead of set 0, so it is already defined when the
  // procedure sets are read.
  const std::string resource = "%%EndComments\r\n\r\n%%BeginProlog\r\n"
                               "%%BeginResource: file ZK_PS_ErrorHandler 1.0 0\r\n" +
                               std::string(handler.body, handler.length) + "%%EndResource\r\n" +
                               Resource(0);
  EXPECT_NE(out.find(resource), std::string::npos);
  // The check looks languagelevel up with "where" because a level 1 interpreter may not define it,
  // and takes 1 in that case. The opening bracket leaves a mark, so cleartomark can remove
  // whatever is on the stack, including the result of "stopped", whether or not the code failed.
  const std::string check =
      "<</ProcessColorModel /DeviceGray>> setpagedevice\r\n"
      "[{\r\n/languagelevel where{pop languagelevel}{1}ifelse 1 eq"
      "{(Error: This job will only work on a level 2 PostScript compatible printer) show}if\r\n"
      "} stopped cleartomark[{\r\n<<>> setpagedevice\r\n} stopped cleartomark\r\n"
      "ZK_Standard_Proc begin\r\n";
  EXPECT_NE(out.find(check), std::string::npos) << out.substr(out.find("%%BeginSetup"));
  // The check is written once a request.
  f.writer.WriteProlog(false);
  EXPECT_EQ(f.Take().find("languagelevel where"), std::string::npos);
}

TEST(PSLibProlog, TitleWithoutControlCharactersAndCutToALine) {
  // Each control character becomes one space, so a carriage return and line feed give two.
  // Otherwise a title could end its comment and add lines such as %%EOF to the document. The long
  // title is cut to 246 characters, which with the 9 of "%%Title: " makes a line of 255.
  const struct {
    std::string title;
    std::string line;
  } cases[] = {
      {"a\r\n%%EOF\r\nshowpage", "%%Title: a  %%EOF  showpage\r\n"},
      {"tab\there\x1b" "x", "%%Title: tab here x\r\n"},
      {std::string(1000, 'T'), "%%Title: " + std::string(246, 'T') + "\r\n"},
  };
  for (const auto& c : cases) {
    WriterFixture f;
    f.writer.SetTitle(RWCString(c.title.c_str()));
    f.writer.WriteProlog(false);
    const std::string out = f.Take();
    const size_t at = out.find("%%Title: ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(out.substr(at, c.line.size()), c.line);
    // The creator line must follow at once, which shows that nothing of the title is left after
    // the cut.
    EXPECT_EQ(out.substr(at + c.line.size(), 9), "%%Creator");
  }
}

TEST(PSLibPages, WrappersCountFromOne) {
  WriterFixture f;
  f.writer.WriteProlog(false);
  // Discards the prolog so that the comparisons below see only page code.
  f.Take();
  f.writer.BeginPage();
  EXPECT_EQ(f.Take(),
            "%%Page: 1 1\r\n%%BeginPageSetup\r\ngsave\r\n/MOVE 1 def\r\n%%EndPageSetup\r\n");
  f.writer.EndPage();
  // The page is shown before grestore undoes the gsave from BeginPage, so settings made on one
  // page do not reach the next.
  EXPECT_EQ(f.Take(), "AS\r\ngrestore\r\n(%%[Page: 1]%%) =\r\n%%PageTrailer\r\n");
  // The transfer function maps a gray of 0.25 to 0.75. It is set before erasepage so that the
  // cleared background is inverted too, and it lies inside the page's gsave, so each negative page
  // has to set it again.
  f.writer.SetNegative(true);
  f.writer.BeginPage();
  EXPECT_EQ(f.Take(),
            "%%Page: 2 2\r\n%%BeginPageSetup\r\ngsave\r\n{1 exch sub} settransfer erasepage\r\n"
            "/MOVE 1 def\r\n%%EndPageSetup\r\n");
}

TEST(PSLibTrailer, ResourcesBoundingBoxAndClosingOrder) {
  WriterFixture f;
  f.writer.SetErrorHandler(true);
  f.writer.SetPageSize(612, 792);
  f.writer.WriteProlog(false);
  f.writer.BeginPage();
  f.writer.EndPage();
  f.writer.SetOrientation(1);
  // Orientation 1 swaps the sides. The bounding box takes the largest width and the largest height
  // over the pages, 842 from the second and 792 from the first, though no single page has that
  // size.
  f.writer.SetPageSize(595, 842);  // landscape A4: 842 by 595
  f.writer.BeginPage();
  f.writer.EndPage();
  f.Take();
  // The two "end" lines close the sets that WriteProlog left open, and the argument true adds the
  // final 0x04.
  f.writer.WriteTrailer(true);
  EXPECT_EQ(f.Take(),
            "%%Trailer\r\n%%BoundingBox: 0 0 842 792\r\n"
            "%%DocumentNeededResources:\r\n%%DocumentSuppliedResources:\r\n"
            "%%+ file ZK_PS_ErrorHandler 1.0 0\r\n"
            "%%+ procset ZK_Standard_Proc 1.0 0\r\n%%+ procset MS_Win35_Proc 3 1\r\n"
            "end\r\nend\r\n%%Pages: 2\r\n(%%[LastPage]%%) =\r\n%%EOF\r\n\x04");
}

TEST(PSLibTrailer, WithoutErrorHandlerOrProcSets) {
  WriterFixture f;
  // Without a prolog no set was included or opened, so the supplied list is empty and no "end" is
  // written.
  f.writer.WriteTrailer(false);
  EXPECT_EQ(f.Take(),
            "%%Trailer\r\n%%BoundingBox: 0 0 0 0\r\n"
            "%%DocumentNeededResources:\r\n%%DocumentSuppliedResources:\r\n"
            "%%Pages: 0\r\n(%%[LastPage]%%) =\r\n%%EOF\r\n");
}

TEST(PSLibReset, StartsAJobAfresh) {
  WriterFixture f;
  f.writer.SetErrorHandler(true);
  f.writer.SetTitle("t");
  f.writer.SetBinaryProtocol(true);
  f.writer.WriteProlog(false);
  f.writer.BeginPage();
  f.writer.WriteString("pending");
  // Reset is called in the middle of a page, with sets open and text waiting. The record of
  // included sets must be cleared too, or the next job's prolog would leave out procedures that
  // its own output needs.
  f.writer.Reset();
  EXPECT_EQ(f.writer.BufferedBytes(), 0u);
  EXPECT_EQ(f.writer.IncludedProcSets(), 0u);
  EXPECT_EQ(f.writer.OpenProcSets(), 0u);
  EXPECT_EQ(f.writer.GetTitle(), "");
  EXPECT_FALSE(f.writer.IsBinaryProtocol());
  EXPECT_FALSE(f.writer.IsPageDeviceChanged());
  EXPECT_TRUE(f.writer.IsErrorHandler());  // the choice stays
  EXPECT_EQ(f.writer.GetScreenFrequency(), 1060);
}

// ---------------------------------------------------------------- operators

TEST(PSLibOperators, WriteOperator) {
  WriterFixture f;
  // Operator code 0 stands for no operator, and even the requested line end is left out.
  f.writer.WriteOperator(0, true);
  EXPECT_EQ(f.Take(), "");
  // The flag chooses what follows the name: a line end when true, a single space when false.
  f.writer.WriteOperator(PSOp("AB"), true);
  f.writer.WriteOperator(PSOp("R3"), false);
  f.writer.WriteOperator(PSOp("abcd"), false);
  EXPECT_EQ(f.Take(), "AB\r\nR3 abcd ");
}

TEST(PSLibOperators, EmittersWriteOperandsThenOperators) {
  // Counts passed with these arrays are in points or pairs, not numbers: 2 points use all four
  // values, and 1 run uses both entries of runs.
  const int32_t points[] = {1, 2, 3, 4};
  const int32_t runs[] = {5, 6};
  const int16_t dash[] = {3, 1};
  const uint8_t palette[] = {0, 0xFF};
  // Operands come before the operator in most cases, but PolyBezier, PolyLine and ScanLine write
  // their coordinate lists on the line after it. The exact spaces and line ends are part of each
  // expected text.
  const struct {
    std::function<void(GPSLibWriter&)> emit;
    std::string text;
  } cases[] = {
      {[](GPSLibWriter& w) { w.Arc(1, 2, 3, 4, 5, 6, 7, 8, 9); }, "1 a 2 3 4 5 6 7 8 9 b A\r\n"},
      {[](GPSLibWriter& w) { w.Chord(1, 2, 3, 4, 5, 6, 7, 8); }, "1 2 3 4 5 6 7 8 b C\r\n"},
      {[](GPSLibWriter& w) { w.Ellipse(1, 2, 3, 4); }, "1 2 3 4 b D\r\n"},
      {[](GPSLibWriter& w) { w.Pie(1, 2, 3, 4, 5, 6, 7, 8); }, "1 2 3 4 5 6 7 8 b AA\r\n"},
      {[](GPSLibWriter& w) { w.RoundRectangle(1, 2, 3, 4, 5, 6); }, "1 2 3 4 b 5 6 d AB\r\n"},
      {[](GPSLibWriter& w) { w.Rectangle(1, 2, 3, -4); }, "1 2 3 -4 B\r\n"},
      {[](GPSLibWriter& w) { w.RectanglePath(1, 2, 3, 4); }, "1 2 3 4 BP\r\n"},
      {[&](GPSLibWriter& w) { w.PolyBezier(points, 2); }, "2 c BZ\r\n1 2 3 4 \r\n"},
      {[&](GPSLibWriter& w) { w.PolyLine(points, 2); }, "2 c M\r\n1 2 3 4 \r\n"},
      {[](GPSLibWriter& w) { w.MoveLine(-1, 2); }, "-1 2 Q\r\n"},
      {[](GPSLibWriter& w) { w.ClosePath(); }, "N\r\n"},
      {[](GPSLibWriter& w) { w.NewPath(); }, "O\r\n"},
      {[](GPSLibWriter& w) { w.Paint(); }, "P\r\n"},
      {[&](GPSLibWriter& w) { w.ScanLine(7, 8, runs, 1); }, "S\r\n7 8 1 5 6 \r\n"},
      {[](GPSLibWriter& w) { w.BrushNull(); }, "E\r\n"},
      {[](GPSLibWriter& w) { w.BrushGray(128); }, "128 F\r\n"},
      {[](GPSLibWriter& w) { w.BrushPattern(); }, "G\r\n"},
      {[](GPSLibWriter& w) { w.BrushColor(1, 2, 3); }, "1 2 3 H\r\n"},
      {[](GPSLibWriter& w) { w.PenNull(); }, "I\r\n"},
      {[](GPSLibWriter& w) { w.PenGray(9); }, "9 J\r\n"},
      {[](GPSLibWriter& w) { w.PenPattern(4); }, "4 K\r\n"},
      {[](GPSLibWriter& w) { w.PenColor(1, 2, 3); }, "1 2 3 L\r\n"},
      {[](GPSLibWriter& w) { w.FillMode(1); }, "1 T\r\n"},
      {[](GPSLibWriter& w) { w.ClipMode(0); }, "0 U\r\n"},
      {[](GPSLibWriter& w) { w.LineWidth(5); }, "5 V\r\n"},
      {[&](GPSLibWriter& w) { w.Dash(dash, 2); }, "[3 1]W\r\n"},
      {[](GPSLibWriter& w) { w.LineCap(1); }, "1 AH\r\n"},
      {[](GPSLibWriter& w) { w.LineJoin(2); }, "2 AI\r\n"},
      {[](GPSLibWriter& w) { w.MiterLimit(10); }, "10 AJ\r\n"},
      {[](GPSLibWriter& w) { w.Transparency(1); }, "1 Z\r\n"},
      {[](GPSLibWriter& w) { w.RasterOperation(136); }, "136 R3\r\n"},
      {[](GPSLibWriter& w) { w.ClipRectangle(1, 2, 3, 4, 5); }, "1 e 2 3 4 5 CB\r\n"},
      {[](GPSLibWriter& w) { w.ClipPath(3); }, "3 e AG\r\n"},
      {[](GPSLibWriter& w) { w.InitClip(); }, "Y\r\n"},
      {[](GPSLibWriter& w) { w.InitMatrix(); }, "AF\r\n"},
      {[](GPSLibWriter& w) { w.Translate(0, 792); }, "0 792 AE\r\n"},
      {[](GPSLibWriter& w) { w.Rotate(-90.0f); }, "-90 AD\r\n"},
      {[](GPSLibWriter& w) { w.Scale(0.12f, -0.12f); }, ".1200 -.1200 AC\r\n"},
      {[](GPSLibWriter& w) { w.ColorSpace(1); }, "1 AK\r\n"},
      {[&](GPSLibWriter& w) { w.IndexedColorSpace(0, 1, palette, 2); }, "0 1 <00FF> AL\r\n"},
      {[](GPSLibWriter& w) { w.ImageHeader(1, 8, 2, 3, 4, 5); }, "1 h 8 i 2 j 3 k 4 5 g AP\r\n"},
      {[](GPSLibWriter& w) { w.PatternHeader(0, 1, 1, 8, 8, 16, 16); },
       "0 h 1 i 1 m 8 j 8 k 16 16 g AM\r\n"},
      {[](GPSLibWriter& w) {
         // The length must be set before the block is written, since ImageBlock writes it on the
         // line after its own operator.
         w.SetDataLength(12);
         w.ImageBlock(0, 4, 1, 2);
       },
       "0 4 1 2 AQ\r\n12 l "},
      {[](GPSLibWriter& w) {
         // In binary the image length line closes with a line end in place of the space.
         w.SetBinaryProtocol(true);
         w.SetDataLength(3);
         w.ImageBlock(4, 4, 0, 0);
       },
       "4 4 0 0 AQ\r\n3 l\r\n"},
      {[](GPSLibWriter& w) {
         // PatternBlock keeps the space after the length even in binary, unlike ImageBlock.
         w.SetBinaryProtocol(true);
         w.SetDataLength(3);
         w.PatternBlock(0, 4, 0, 0);
       },
       "0 4 0 0 AN\r\n3 l "},
      {[](GPSLibWriter& w) { w.ImageEnd(); }, "AR\r\n"},
      {[](GPSLibWriter& w) { w.NoOp(); }, "AO\r\n"},
      {[](GPSLibWriter& w) { w.ShowPage(); }, "AS\r\n"},
  };
  for (const auto& c : cases) {
    WriterFixture f;
    c.emit(f.writer);
    EXPECT_EQ(f.Take(), c.text);
  }
}

TEST(PSLibOperators, RasterOperationIsKept) {
  GPSLibWriter w(nullptr);
  EXPECT_EQ(w.GetRasterOperation(), 204);
  // Only the low byte is kept, so 0x1AA is stored as 0xAA. The writer needs no sink here because
  // the few bytes written stay in the buffer.
  w.RasterOperation(0x1AA);
  EXPECT_EQ(w.GetRasterOperation(), 0xAA);
}

TEST(PSLibText, LiteralsAreEscaped) {
  WriterFixture f;
  // Parentheses and the backslash get a backslash, while control bytes and bytes above ASCII
  // become three octal digits: 0xE9 is 233, or 351 in octal. Using three digits each time keeps a
  // digit that follows from being read as part of the code.
  f.writer.WriteStringLiteral("a(b)c\\d\r\n\xe9");
  EXPECT_EQ(f.Take(), "(a\\(b\\)c\\\\d\\015\\012\\351)");
}

}  // namespace pslib_test
}  // namespace
