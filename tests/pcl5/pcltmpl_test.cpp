/*
 * Runs small text templates through GPclTemplateInterpreter and compares the bytes that come out
 * with hand-written ones. Most checks are rows of a table: a template and its register values go
 * through Expand, which sets up a fresh interpreter, runs it into a local buffer and returns the
 * output as a string. Separate tests cover what the table can't show: very deep expressions,
 * repeated runs on one interpreter, and output through an XLStream to a sink.
 */
#include "pcl5/pcltmpl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pcl5/xlstream.h"

namespace {
namespace pcltmpl_test {

// The defaults let a table row name just the registers its template reads, as in {.a = 7, .b = 2};
// the rest are zero.
struct Registers {
  int32_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0;
};

std::string Expand(const char* templ, const Registers& r) {
  GPclTemplateInterpreter interpreter;
  interpreter.Reset();
  // The order matters: index 0 is the register a template calls A, index 7 is H.
  const int32_t values[8] = {r.a, r.b, r.c, r.d, r.e, r.f, r.g, r.h};
  for (int i = 0; i < 8; ++i) interpreter.registers[i] = values[i];
  interpreter.templ = templ;
  // RunToBuffer is given no size, so a new row must expand to no more than 256 bytes.
  uint8_t buffer[256] = {};
  const int32_t n = interpreter.RunToBuffer(buffer);
  // Both sides are const char*, so this compares addresses, not text.
  EXPECT_EQ(interpreter.templ, templ);  // set back for the next run
  // The explicit length keeps NUL bytes in the output, and a template that writes nothing must
  // return 0 to give an empty string.
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

struct Case {
  const char* templ;
  Registers registers;
  // A std::string, so that rows with a NUL in the output can use the s suffix; a plain literal
  // would end at the NUL.
  std::string expected;
};

class TemplateCases : public ::testing::TestWithParam<Case> {};

TEST_P(TemplateCases, Expands) {
  const Case& c = GetParam();
  EXPECT_EQ(Expand(c.templ, c.registers), c.expected) << c.templ;
}

using namespace std::string_literals;

// Expressions are postfix, and digits are cut, not rounded. With A = 100, "A24/1 1000/+" is 100/24
// + 1/1000, about 4.1677, and %F3 prints 4.167. Division keeps its fraction until i drops it
// towards zero: 7 2/i gives 3, and 0 7 2/-i takes -3.5 to -3.
INSTANTIATE_TEST_SUITE_P(
    Interpreter, TemplateCases,
    ::testing::Values(
        // Literals, hexadecimal bytes, the two % escapes.
        Case{"#1B&l%fA%A0X#0C", {.a = 2}, "\x1b&l2X\x0c"},
        Case{"#1b#zz#0a", {}, "\x1b\x00\x0a"s},
        Case{"100%% %0.", {}, "100% \0."s},
        // Fixed point: four fraction digits of the single-precision value.
        Case{"PW%fA24/1 1000/+%F3", {.a = 96}, "PW4.000"},
        Case{"PW%fA24/1 1000/+%F3", {.a = 100}, "PW4.167"},
        Case{"SC%fE%A0,%fA 20000/%F7,%fF%A0,-%fB 20000/%F7,2", {.a = 1, .b = 3},
             "SC0,0.0000,0,-0.0001,2"},
        Case{"%fA 2/%F2", {.a = -1}, "-0.50"},
        Case{"%fA 2/%F2", {.a = -5}, "-2.50"},
        Case{"%f0.7%F4", {}, "0.6999"},
        Case{"%f0.46%F4", {}, "0.4600"},
        Case{"%f2.%F0", {}, "2."},
        // Decimal with padding.
        Case{"%fA%A3", {.a = 5}, "005"},
        Case{"%fA%A3", {.a = 1234}, "1234"},
        Case{"%fA%A0", {.a = -42}, "-42"},
        // GL/2 base-64 numbers.
        Case{"%fA%G0", {.a = 0}, "\xbf"},
        Case{"%fA%G0", {.a = -1}, "\xc2"},
        Case{"%fA%G0", {.a = 32}, "\x3f\xc0"},
        Case{"%fA%G1", {.a = 1}, "\xc3"},  // 2 x 2^1 fraction bits... n = 2, z = 4
        // Binary, big- and little-endian.
        Case{"%fA%I2", {.a = 300}, "\x01\x2c"},
        Case{"%fA%H1", {.a = 300}, "\x2c"},
        Case{"%fA%I0", {.a = 0x01020304}, "\x01\x02\x03\x04"},
        Case{"%fA%H0", {.a = 0x01020304}, "\x04\x03\x02\x01"},
        Case{"%fA%Z2", {.a = 0x0102}, "\x02\x01"},
        // Expression operators.
        Case{"%fA B-%A0 %fA B*%A0 %fA B/i%A0", {.a = 7, .b = 2}, "5 14 3"},
        Case{"%fA B<%A0%fA B>%A0%fA B=%A0%fA!%A0%fC!%A0", {.a = 7, .b = 2}, "01001"},
        Case{"%f7 2/i%A0 %f0 7 2/-i%A0", {}, "3 -3"},
        // Direct form: a register or a constant, then the format.
        Case{"%B%A2 %12%A0 %C%G0", {.b = 3, .c = 32}, "03 12 \x3f\xc0"},
        // Conditionals: %i value%s ... %e ... %E, nested groups skipped whole.
        Case{"[%iA%s yes%e no%E]", {.a = 1}, "[ yes]"},
        Case{"[%iA%s yes%e no%E]", {.a = 0}, "[ no]"},
        Case{"[%iA%s a%iB%s b%e c%E d%e e%E]", {.a = 0, .b = 1}, "[ e]"},
        Case{"[%iA%s a%iB%s b%e c%E d%e e%E]", {.a = 1, .b = 0}, "[ a c d]"},
        Case{"[%iA%s 100%%%e no%E]", {.a = 1}, "[ 100%]"},
        Case{"[%iA%s only%E]after", {.a = 0}, "[]after"},
        Case{"%iA%A1 x%e y%E", {.a = 4}, "4 x"},
        // Templates that end early never read past the NUL.
        Case{"ab#1", {}, "ab"},
        // A bad format directive anywhere: the template writes nothing.
        Case{"ab%", {}, ""},
        Case{"%fA", {.a = 1}, ""},
        Case{"%fA%", {.a = 1}, ""},
        Case{"ab%fA%F", {.a = 1}, ""},
        Case{"ab%fA%Fx", {.a = 1}, ""},
        Case{"ab%fA%A8|", {.a = 5}, ""},
        Case{"ab%fA%I5|", {.a = 1}, ""},
        Case{"ab%fA%q1", {.a = 1}, ""},
        Case{"#1B*p%fA%A0X%B", {.a = 1}, ""},
        Case{"#1B%q", {}, ""},
        Case{"[%iA%s yes%e %fB%y2%E]", {.a = 1}, ""},
        Case{"[%iA%s skipped", {.a = 0}, "["},
        Case{"[%e never", {}, "["}));

TEST(Interpreter, DeepExpressionStopsAtTheStackLimit) {
  std::string templ = "%f";
  // Each value is 1, so the printed result doesn't depend on which push was the last one kept.
  for (int i = 0; i < 150; ++i) templ += "1 ";
  templ += "%A0";
  EXPECT_EQ(Expand(templ.c_str(), {}), "1");
}

TEST(Interpreter, RegistersCarryOverAndRunsAreIndependent) {
  GPclTemplateInterpreter interpreter;
  interpreter.Reset();
  interpreter.templ = "%fA%A0";
  uint8_t buffer[16];
  interpreter.registers[0] = 12;
  EXPECT_EQ(interpreter.RunToBuffer(buffer), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "12");
  // The template isn't assigned again: the second run relies on the first having set it back to
  // its start.
  interpreter.registers[0] = 7;
  // One byte, at the front of the buffer: neither the output position nor the earlier 12 carries
  // over.
  EXPECT_EQ(interpreter.RunToBuffer(buffer), 1);
  EXPECT_EQ(buffer[0], '7');
  interpreter.Reset();
  EXPECT_EQ(interpreter.templ, nullptr);
  EXPECT_EQ(interpreter.registers[0], 0);
}

TEST(Interpreter, RunToStreamStoresIntoTheBuffer) {
  // Appending makes the result independent of how many pieces the stream delivers. The sink is
  // declared before the stream and outlives it.
  struct Sink : GStreamSink {
    std::string out;
    void FlushBuffer(XLStream*, uint32_t, const uint8_t* b, int32_t n) override {
      out.append(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
    }
  } sink;
  XLStream* stream = XLCreateStream(4, &sink, 0);
  GPclTemplateInterpreter interpreter;
  interpreter.Reset();
  interpreter.stream = stream;
  interpreter.templ = "#1B*p%fA%A0X";
  interpreter.registers[0] = 1234;
  // Eight bytes: ESC, *, p, the four digits of 1234, and X.
  EXPECT_EQ(interpreter.RunToStream(), 8);
  // Bytes may still be waiting in the stream, so it is flushed before the sink is compared.
  XLFlushStream(stream);
  EXPECT_EQ(sink.out, "\x1b*p1234X");
  EXPECT_EQ(XLFreeStream(stream), 8);
}

}  // namespace pcltmpl_test
}  // namespace
