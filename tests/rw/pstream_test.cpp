/*
 * Pins down the exact text that RWTextOutStream produces and how RWTextInStream takes it apart
 * again. Write cases pass through Written, which collects the output in memory; read cases pass
 * through RunReadCases, with small readers built by Str, Chars and One. Further tests join a
 * writer and a reader over one buffer, or swap the global locale around both. Characters and
 * strings are escaped and wrapped, while numbers end with a newline. A failed read leaves the
 * stream failed until SetState clears it, so the order of reads matters throughout.
 */
#include "rw/pstream.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "rw/rwerr.h"
#include "support/errors.h"
#include "support/membuf.h"

namespace {
namespace pstream_test {

// Runs the given writes on a fresh stream over a string buffer and returns the text. The state
// check makes a case fail even if its text happens to match.
std::string Written(const std::function<void(RWOutStream&)>& write) {
  std::stringbuf buffer;
  RWTextOutStream out(&buffer);
  write(out);
  EXPECT_TRUE(out.IsGood());
  return buffer.str();
}

TEST(RWTextOutStream, WritesNumbersAndEscapedCharacters) {
  const int16_t shorts[] = {-1, 2};
  const double doubles[] = {0.5, -1e300};
  struct Case {
    const char* name;
    std::function<void(RWOutStream&)> write;
    std::string text;
  };
  // The expected texts are mostly raw literals, so a \x20 there means four characters of output,
  // not one space. Characters add no newline of their own, so "@0\n" is an @ followed by the
  // number 0.
  const Case cases[] = {
      {"braces in a string", [](RWOutStream& s) { s.WriteString("a{b}", 4); }, R"("a\[b\]")"},
      {"space and 0xFF", [](RWOutStream& s) { s.WriteString(" \xff", 2); }, R"("\x20\xff")"},
      {"quote and backslash", [](RWOutStream& s) { s.WriteCString("\"\\"); }, R"("\"\\")"},
      {"empty string", [](RWOutStream& s) { s.WriteCString(""); }, R"("")"},
      {"ushort", [](RWOutStream& s) { s.WriteUShort(705); }, "705\n"},
      {"colon alone", [](RWOutStream& s) { s.WriteChar(':'); }, ":"},
      {"null object", [](RWOutStream& s) { s.WriteChar('@').WriteInt(0); }, "@0\n"},
      {"object without contents",
       [](RWOutStream& s) { s.WriteChar(':').WriteUShort(705).WriteChar('{').WriteChar('}'); },
       ":705\n\\[\\]"},
      {"double one", [](RWOutStream& s) { s.WriteDouble(1); }, "1.0000000000000000e+00\n"},
      {"float widened", [](RWOutStream& s) { s.WriteFloat(0.1f); }, "1.0000000149011612e-01\n"},
      {"doubles", [&](RWOutStream& s) { s.WriteDoubles(doubles, 2); },
       "5.0000000000000000e-01\n-1.0000000000000001e+300\n"},
      {"signed and unsigned", [](RWOutStream& s) { s.WriteShort(-2).WriteULong(4294967295u).WriteLong(INT32_MIN); },
       "-2\n4294967295\n-2147483648\n"},
      {"shorts", [&](RWOutStream& s) { s.WriteShorts(shorts, 2); }, "-1\n2\n"},
      {"raw chars are numbers", [](RWOutStream& s) { s.WriteRawChar('\xff').WriteRawUChar(255); },
       "-1\n255\n"},
      {"char arrays are numbers",
       [](RWOutStream& s) {
         const unsigned char u[] = {0, 200};
         // The literal is split because a hex escape takes every hex digit after it, and 'a' is
         // one. The bytes of the char array come out signed, 0x80 as -128, while the unsigned
         // array keeps 200 as 200.
         s.WriteChars("\x80" "a", 2).WriteUChars(u, 2);
       },
       "-128\n97\n0\n200\n"},
      {"control escapes",
       [](RWOutStream& s) {
         // A braced list rather than a C string, since the last character is NUL. \v and NUL have
         // no short escape here and come out as \x0b and \x00.
         for (char c : {'\b', '\t', '\n', '\f', '\r', '\v', '\0'}) s.WriteChar(c);
       },
       R"(\b\t\n\f\r\x0b\x00)"},
      {"outside printable ASCII",
       [](RWOutStream& s) { s.WriteUChar(0x7F).WriteUChar(0xE9).WriteUChar(0x80).WriteChar('~'); },
       R"(\x7f\xe9\x80~)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Written(c.write), c.text);
  }
}

TEST(RWTextOutStream, WrapsCharactersAtEightyColumns) {
  // 100 single characters: a newline before the 81st.
  EXPECT_EQ(Written([](RWOutStream& s) {
              for (int i = 0; i < 100; ++i) s.WriteChar('a');
            }),
            std::string(80, 'a') + "\n" + std::string(20, 'a'));
  // An escape is never split: it moves to the next line whole.
  EXPECT_EQ(Written([](RWOutStream& s) {
              for (int i = 0; i < 79; ++i) s.WriteChar('a');
              // The two characters of \t would end in column 81 after 79 letters, so the newline
              // comes before the backslash. The space then follows on the new line as \x20.
              s.WriteChar('\t').WriteChar(' ');
            }),
            std::string(79, 'a') + "\n\\t\\x20");
  // Numbers neither count nor reset the column.
  EXPECT_EQ(Written([](RWOutStream& s) {
              for (int i = 0; i < 79; ++i) s.WriteChar('a');
              // The 5 and its newline leave the count at 79, so b is the 80th character and c is
              // the first to be pushed onto a new line.
              s.WriteInt(5).WriteChar('b').WriteChar('c');
            }),
            std::string(79, 'a') + "5\nb\nc");
  // A string counts its quotes.
  EXPECT_EQ(Written([](RWOutStream& s) { s.WriteString(std::string(80, 'x').c_str(), 80); }),
            "\"" + std::string(79, 'x') + "\nx\"");
}

TEST(RWTextOutStream, ShortWritesFailAndFlushFailureIsBad) {
  // The number needs six characters with its newline but only three fit. The part that fitted
  // stays in the buffer and the stream reports failure.
  zktest::BoundedOutBuf small(3);
  RWTextOutStream out(&small);
  out.WriteInt(12345);
  EXPECT_EQ(out.State(), RW_FAIL);
  EXPECT_EQ(small.Bytes(), "123");

  zktest::BoundedOutBuf failing(16, /*syncFails=*/true);
  RWTextOutStream flushing(&failing);
  flushing.FlushOutput();
  EXPECT_TRUE(flushing.IsBad());

  RWTextOutStream none(static_cast<std::streambuf*>(nullptr));
  // Writes on a stream without a buffer still return the stream, so the chain runs to its end and
  // the state stays bad.
  none.WriteString("ab", 2).WriteInt(1).FlushOutput();
  EXPECT_TRUE(none.IsBad());
}

// One read scenario: the input, the reader to run, and what must hold afterwards. The state is
// compared exactly, so RW_EOF alone and RW_EOF | RW_FAIL are different outcomes.
struct ReadCase {
  const char* name;
  std::string text;
  std::function<std::string(RWInStream&)> read;
  std::string want;
  int state;
  // Characters taken from the buffer. This catches a reader that returns the right value but eats
  // the delimiter after it, or stops too early.
  size_t consumed;
};

// Each case gets its own buffer and stream, so a failure in one cannot affect the next. The read
// has to run before the state and the consumed count are looked at.
void RunReadCases(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    zktest::ChunkedInBuf buffer(c.text, 3);
    RWTextInStream in(&buffer);
    EXPECT_EQ(c.read(in), c.want);
    EXPECT_EQ(in.State(), c.state);
    EXPECT_EQ(buffer.Consumed(), c.consumed);
  }
}

// Builds a reader that calls ReadString with the given size and returns what was stored, up to the
// first NUL.
std::function<std::string(RWInStream&)> Str(uint32_t size) {
  return [size](RWInStream& s) {
    // One element more than the size passed on, so that size 0 still has a '#' to look at. If it
    // survives, ReadString wrote nothing.
    std::vector<char> buffer(size + 1, '#');
    s.ReadString(buffer.data(), size);
    // With size 0 there is no room for a terminator, so the single character is returned instead
    // of a C string.
    return size ? std::string(buffer.data()) : std::string(1, buffer[0]);
  };
}

// Builds a reader for n single characters. It appends c even when the read fails; as c starts at
// 0, the "\xff" expected at the end of input must have been stored by ReadChar itself.
std::function<std::string(RWInStream&)> Chars(int n) {
  return [n](RWInStream& s) {
    std::string got;
    for (int i = 0; i < n; ++i) {
      char c = 0;
      s.ReadChar(c);
      got += c;
    }
    return got;
  };
}

// Turns a member function that reads one value into a reader returning decimal text. T is given
// explicitly and must match the reference parameter of that function; Op is deduced.
template <typename T, typename Op>
std::function<std::string(RWInStream&)> One(Op op) {
  return [op](RWInStream& s) {
    T v{};
    (s.*op)(v);
    // char types are promoted to int, so byte 255 read into a signed char shows as "-1". Reals get
    // six decimals, hence "1.000000".
    return std::to_string(v);
  };
}

// A hex escape takes at most two digits. In \x4 followed by a newline only three characters are
// consumed, so the newline is left; \xzz consumes all four and yields NUL.
TEST(RWTextInStream, ReadsEscapedCharacters) {
  RunReadCases({
      {"plain", "a", Chars(1), "a", RW_GOOD, 1},
      {"white space skipped", " \n\t x", Chars(1), "x", RW_GOOD, 5},
      {"unknown escape letter", R"(\q)", Chars(1), "q", RW_GOOD, 2},
      {"pairs", R"(\[\]\"\\\b\f\n\r\t)", Chars(9), "{}\"\\\b\f\n\r\t", RW_GOOD, 18},
      {"hex", R"(\x41\xff)", Chars(2), "A\xff", RW_GOOD, 8},
      {"hex stops before a newline", "\\x4\n1", Chars(1), "\x04", RW_GOOD, 3},
      {"hex that is not hex", R"(\xzz)", Chars(1), std::string(1, '\0'), RW_GOOD, 4},
      {"at the end", "", Chars(1), "\xff", RW_EOF | RW_FAIL, 0},
      {"backslash at the end", "\\", Chars(1), "\xff", RW_EOF | RW_FAIL, 1},
  });
}

// The size includes the terminator: "abc" fits in 4, and "abcdef" is cut to "abc". A string that
// is too long is still consumed through its closing quote, 8 characters here, so the 5 behind it
// is next. An escaped quote does not end that skipping.
TEST(RWTextInStream, ReadsQuotedStrings) {
  RunReadCases({
      {"braces", R"("a\[b\]")", Str(8), "a{b}", RW_GOOD, 8},
      {"space and 0xFF", R"( "\x20\xff")", Str(8), " \xff", RW_GOOD, 11},
      {"wrapped line", "\"ab\ncd\"", Str(8), "abcd", RW_GOOD, 7},
      {"exact fit", R"("abc")", Str(4), "abc", RW_GOOD, 5},
      {"too long", R"("abcdef"5)", Str(4), "abc", RW_FAIL, 8},
      {"too long with an escaped quote", R"("abcd\"ef"5)", Str(3), "ab", RW_FAIL, 10},
      {"into size 0", R"("ab"5)", Str(0), "#", RW_FAIL, 4},
      {"empty", R"("")", Str(4), "", RW_GOOD, 2},
      {"no closing quote", R"("abc)", Str(8), "abc", RW_EOF | RW_FAIL, 4},
      {"too long, no closing quote", R"("abcdef)", Str(2), "a", RW_EOF | RW_FAIL, 7},
      {"cut inside an escape", R"("ab\)", Str(8), "ab", RW_EOF | RW_FAIL, 4},
      {"nothing there", "  ", Str(4), "", RW_EOF | RW_FAIL, 2},
  });
}

TEST(RWTextInStream, StringWithoutQuoteIsASyntaxError) {
  // The error list outlives a single stream, so it is emptied first to make the count of 1 belong
  // to this test, and again at the end for the tests that follow.
  RWClearInputErrors();
  std::istringstream is("  abc\"");
  RWTextInStream in(is);
  // Filled with '#' so that the empty result proves a terminator was stored on failure.
  char buffer[8] = "#######";
  in.ReadString(buffer, sizeof buffer);
  EXPECT_EQ(in.State(), RW_FAIL);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(RWInputErrorCount(), 1u);
  EXPECT_EQ(RWLastInputError(), "[SYNSTREAM] Syntax error in input stream: expected \", got a");
  // The character found was put back.
  in.SetState(RW_GOOD);
  char c = 0;
  in.ReadChar(c);
  EXPECT_EQ(c, 'a');
  RWClearInputErrors();
}

// The newline after a number stays unread: "  -42\n" consumes 5 of 6 characters. Reaching the end
// right after a complete number sets only RW_EOF. A bad or out-of-range token is consumed and
// gives 0, but a leading quote is left in place. An endless run of digits is given up after 64
// characters.
TEST(RWTextInStream, ReadsNumbers) {
  RunReadCases({
      {"int", "  -42\n", One<int32_t>(&RWInStream::ReadInt), "-42", RW_GOOD, 5},
      {"plus sign", "+7\n", One<int32_t>(&RWInStream::ReadInt), "7", RW_GOOD, 2},
      {"last number without newline", "42", One<int32_t>(&RWInStream::ReadInt), "42", RW_EOF, 2},
      {"not a number", "abc\n", One<int32_t>(&RWInStream::ReadInt), "0", RW_FAIL, 3},
      {"quote is not a number", "\"5\"", One<int32_t>(&RWInStream::ReadInt), "0", RW_FAIL, 0},
      {"nothing", "\n", One<int32_t>(&RWInStream::ReadInt), "0", RW_EOF | RW_FAIL, 1},
      {"short overflow", "70000\n", One<int16_t>(&RWInStream::ReadShort), "0", RW_FAIL, 5},
      {"ushort negative", "-1\n", One<uint16_t>(&RWInStream::ReadUShort), "0", RW_FAIL, 2},
      {"ulong max", "4294967295\n", One<uint32_t>(&RWInStream::ReadULong), "4294967295", RW_GOOD, 10},
      {"uint overflow", "4294967296\n", One<uint32_t>(&RWInStream::ReadUInt), "0", RW_FAIL, 10},
      {"long", "-2147483648\n", One<int32_t>(&RWInStream::ReadLong), "-2147483648", RW_GOOD, 11},
      {"double", "1.0000000000000000e+00\n", One<double>(&RWInStream::ReadDouble), "1.000000",
       RW_GOOD, 22},
      {"float", "-2.5e-01\n", One<float>(&RWInStream::ReadFloat), "-0.250000", RW_GOOD, 8},
      {"raw byte", "5\n", [](RWInStream& s) { return std::to_string(s.ReadRawByte()); }, "5",
       RW_GOOD, 1},
      {"raw byte at the end", "", [](RWInStream& s) { return std::to_string(s.ReadRawByte()); },
       "-1", RW_EOF | RW_FAIL, 0},
      {"raw char", "-128\n", One<char>(&RWInStream::ReadRawChar), "-128", RW_GOOD, 4},
      {"raw char out of range", "300\n", One<char>(&RWInStream::ReadRawChar), "0", RW_FAIL, 3},
      // The character range is -128 .. 255: either signedness of a byte.
      {"raw char 255", "255\n", One<char>(&RWInStream::ReadRawChar), "-1", RW_GOOD, 3},
      {"raw char just above", "256\n", One<char>(&RWInStream::ReadRawChar), "0", RW_FAIL, 3},
      {"raw char just below", "-129\n", One<char>(&RWInStream::ReadRawChar), "0", RW_FAIL, 4},
      {"raw uchar just above", "256\n", One<unsigned char>(&RWInStream::ReadRawUChar), "0", RW_FAIL, 3},
      {"raw uchar", "255\n", One<unsigned char>(&RWInStream::ReadRawUChar), "255", RW_GOOD, 3},
      {"raw uchar negative", "-1\n", One<unsigned char>(&RWInStream::ReadRawUChar), "0", RW_FAIL, 2},
      {"endless digits", std::string(100, '7'), One<int32_t>(&RWInStream::ReadInt), "0", RW_FAIL, 64},
  });
}

TEST(RWTextInStream, ReadsArraysUntilTheFirstFailure) {
  std::istringstream is("1\n2\nx\n4\n");
  RWTextInStream in(is);
  // The 9s make stored zeros visible. The x fails the third read, and the fourth element becomes 0
  // too, although a valid 4 follows in the input.
  int32_t values[4] = {9, 9, 9, 9};
  in.ReadInts(values, 4);
  EXPECT_EQ(in.State(), RW_FAIL);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 2);
  EXPECT_EQ(values[2], 0);
  EXPECT_EQ(values[3], 0);
}

TEST(RWTextInStream, FailedStreamReadsNothingMore) {
  std::istringstream is("1\nx\n4\n\"s\"z");
  RWTextInStream in(is);
  int32_t v = 0;
  in.ReadInt(v);
  EXPECT_EQ(v, 1);
  in.ReadInt(v);
  EXPECT_EQ(in.State(), RW_FAIL);
  // Seeking by 0 from the current place only reports the read position, which must not move while
  // the stream is failed.
  const std::streampos at = is.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
  char text[4] = "abc";
  char c = 0;
  // On the failed stream the string is emptied and no input is used, though "4" would be a valid
  // number.
  in.ReadInt(v).ReadString(text, 4).ReadChar(c);
  EXPECT_EQ(v, 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(is.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in), at);
  in.SetState(RW_GOOD);
  // The x went with the failed read, so once the state is cleared reading resumes at the 4, then
  // takes the string and the z.
  in.ReadInt(v).ReadString(text, 4).ReadChar(c);
  EXPECT_EQ(v, 4);
  EXPECT_STREQ(text, "s");
  EXPECT_EQ(c, 'z');
  EXPECT_TRUE(in.IsGood());
}

TEST(RWTextStreams, RoundTripCharactersThroughWrapping) {
  // Holds each byte value once, NUL first, so its length must be passed along wherever it is
  // written or compared.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::stringbuf buffer;
  RWTextOutStream out(&buffer);
  // A hundred letters force a line break, which the reader must drop without returning it as a
  // character.
  for (int i = 0; i < 100; ++i) out.WriteChar('a');
  out.WriteString(all.data(), static_cast<uint32_t>(all.size()));
  for (char c : all) out.WriteChar(c);
  // Comes directly after the escape \xff, so a reader that took a third hex digit would swallow
  // the 7.
  out.WriteUShort(7);

  RWTextInStream in(&buffer);
  std::string chars;
  for (int i = 0; i < 100; ++i) {
    char c = 0;
    in.ReadChar(c);
    chars += c;
  }
  EXPECT_EQ(chars, std::string(100, 'a'));
  std::vector<char> text(300);
  in.ReadString(text.data(), 300);
  // The NUL stops the text as a C string; compare what was stored.
  EXPECT_EQ(std::string(text.data(), 256), all);
  std::string again;
  // Written as char but read as unsigned char: both use the same escaped form.
  for (int i = 0; i < 256; ++i) {
    unsigned char c = 0;
    in.ReadUChar(c);
    again += static_cast<char>(c);
  }
  EXPECT_EQ(again, all);
  uint16_t tail = 0;
  in.ReadUShort(tail);
  EXPECT_EQ(tail, 7);
  EXPECT_TRUE(in.IsGood());
}

TEST(RWTextStreams, RoundTripSpecialReals) {
  const double doubles[] = {0.0,
                            -0.0,
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::lowest(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            0.1};
  const float floats[] = {std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::max(), -0.1f,
                          std::numeric_limits<float>::infinity()};
  std::stringbuf buffer;
  RWTextOutStream out(&buffer);
  // Seventeen significant digits are enough to restore any finite double exactly, which is why the
  // values are compared with == below. Floats are widened to double first, without loss.
  out.WriteDoubles(doubles, std::size(doubles)).WriteFloats(floats, std::size(floats));
  // Kept out of the arrays because a NaN never equals itself and needs isnan.
  out.WriteDouble(std::nan("")).WriteFloat(-std::nanf(""));

  RWTextInStream in(&buffer);
  double d[std::size(doubles)];
  float f[std::size(floats)];
  double nan = 0;
  float fnan = 0;
  in.ReadDoubles(d, std::size(d)).ReadFloats(f, std::size(f)).ReadDouble(nan).ReadFloat(fnan);
  ASSERT_TRUE(in.IsGood()) << buffer.str();
  for (size_t i = 0; i < std::size(doubles); ++i) {
    EXPECT_EQ(d[i], doubles[i]) << i;
    // -0.0 == 0.0 holds, so only the sign bit shows that the minus survived.
    EXPECT_EQ(std::signbit(d[i]), std::signbit(doubles[i])) << i;
  }
  for (size_t i = 0; i < std::size(floats); ++i) EXPECT_EQ(f[i], floats[i]) << i;
  EXPECT_TRUE(std::isnan(nan));
  EXPECT_TRUE(std::isnan(fnan));
}

// A locale that writes 1234.5 as "1.234,5": the text must not change.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The byte value 3, not the digit '3': groups of three digits.
  std::string do_grouping() const override { return "\3"; }
};

// Installs a foreign locale for its lifetime, for C++ streams and for the C library, and puts both
// back on destruction, even when a test returns early.
class ForeignLocale {
 public:
  // std::locale::global returns the locale it replaces, which becomes previous_. The new locale
  // owns the facet, so nothing here deletes it.
  ForeignLocale()
      : previous_(std::locale::global(std::locale(std::locale::classic(), new CommaPunct))) {
    // Where the machine has a Latin-1 locale, bytes above 127 become
    // printable for the C library too.
    const char* before = std::setlocale(LC_ALL, nullptr);
    // Copied at once, since a later setlocale call may overwrite the string it returned.
    saved_ = before ? before : "C";
    // The first name the machine knows wins. A failed call changes nothing, so if none is known
    // only the C++ locale differs.
    for (const char* name : {"de_DE.ISO-8859-1", "de_DE", "fr_FR.ISO-8859-1", "C.UTF-8"}) {
      if (std::setlocale(LC_ALL, name)) break;
    }
  }
  ~ForeignLocale() {
    std::setlocale(LC_ALL, saved_.c_str());
    std::locale::global(previous_);
  }

 private:
  std::locale previous_;
  std::string saved_;
};

TEST(RWTextStreams, TextDoesNotDependOnTheLocale) {
  auto write = [] {
    // Built inside the lambda because a stream takes the global locale at construction; the second
    // call must see the foreign one.
    std::ostringstream os;
    RWTextOutStream out(os);
    out.WriteDouble(1234.5).WriteInt(1234567).WriteUChar(0xE9).WriteString("\xe9t\xe9", 3);
    return os.str();
  };
  // Has to run before ForeignLocale is created, as the reference for the second run.
  const std::string classic = write();
  EXPECT_EQ(classic, "1.2345000000000000e+03\n1234567\n\\xe9\"\\xe9t\\xe9\"");
  ForeignLocale foreign;
  std::ostringstream check;
  check << 1234.5;
  EXPECT_EQ(check.str(), "1.234,5");  // the locale is in force
  EXPECT_EQ(write(), classic);

  // Reading is tested under the foreign locale too, since foreign lives until the end of the test.
  std::istringstream is(classic);
  RWTextInStream in(is);
  double d = 0;
  int32_t i = 0;
  unsigned char c = 0;
  char text[8];
  in.ReadDouble(d).ReadInt(i).ReadUChar(c).ReadString(text, sizeof text);
  EXPECT_TRUE(in.IsGood());
  EXPECT_EQ(d, 1234.5);
  EXPECT_EQ(i, 1234567);
  EXPECT_EQ(c, 0xE9);
  EXPECT_STREQ(text, "\xe9t\xe9");
}

TEST(RWTextInStream, NullBufferIsBadAndSafe) {
  RWTextInStream in(static_cast<std::streambuf*>(nullptr));
  EXPECT_TRUE(in.IsBad());
  // Starts at 5 so that the 0 below must come from the failed read.
  int32_t v = 5;
  char c = 0;
  char text[4] = "abc";
  in.ReadInt(v).ReadChar(c).ReadString(text, 4);
  EXPECT_EQ(v, 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(in.ReadRawByte(), -1);
}

}  // namespace pstream_test
}  // namespace
