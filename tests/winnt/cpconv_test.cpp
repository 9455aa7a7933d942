// The rendering library's code-page converter against iconv itself, for
// the Western (1252) and Japanese (932) sets, code by code.
#include <gtest/gtest.h>

#include <iconv.h>

#include <memory>
#include <string>

#include "winnt/ntfntmtr.h"
#include "winnt/rdosfact.h"

namespace {
namespace cpconv_test {

// One conversion through iconv: the output when it is exactly width bytes
// (a 16-bit unit for UTF-16LE), else nothing.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    EXPECT_NE(cd_, reinterpret_cast<iconv_t>(-1)) << from << " -> " << to;
  }
  ~Iconv() { iconv_close(cd_); }
  std::string Convert(const std::string& in) {
    // The descriptor keeps its state between calls, so it is reset first: a conversion that failed
    // before cannot colour this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char out[8];
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out;
    size_t dstLeft = sizeof out;
    // Invalid input and a character cut short both give -1, so a lone lead byte yields the empty
    // string, which Unit and Code turn into 0.
    if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0) return "";
    return std::string(out, sizeof out - dstLeft);
  }

 private:
  iconv_t cd_;
};

// Low byte first: the bytes 42 30 give 0x3042. Nothing converted, or a surrogate pair of four
// bytes, gives 0. The casts to uint8_t keep a signed char from spreading its sign into the high
// byte.
uint16_t Unit(const std::string& utf16) {
  if (utf16.size() != 2) return 0;
  return static_cast<uint16_t>(static_cast<uint8_t>(utf16[0]) | static_cast<uint8_t>(utf16[1]) << 8);
}

// Two bytes go lead byte high, so 82 A0 gives 0x82A0, while a single byte 80 stays 0x80.
uint16_t Code(const std::string& bytes) {
  if (bytes.size() == 1) return static_cast<uint8_t>(bytes[0]);
  if (bytes.size() == 2) return static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) << 8 | static_cast<uint8_t>(bytes[1]));
  return 0;
}

struct CodePageCase {
  int32_t characterSet;
  const char* iconvName;
  // The gap from 0xA0 to 0xDF is left out on purpose: those bytes are tested as whole codes,
  // without a trail byte.
  bool leadByte(uint8_t b) const {
    return characterSet == 17 && ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC));
  }
};

class CodePages : public testing::TestWithParam<CodePageCase> {};

TEST_P(CodePages, ToUnicodeAsIconv) {
  const CodePageCase c = GetParam();
  GEngineCodePageConverter converter;
  Iconv toUnicode("UTF-16LE", c.iconvName);
  for (uint32_t b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const uint16_t expected = c.leadByte(static_cast<uint8_t>(b)) ? 0 : Unit(toUnicode.Convert(std::string(1, char(b))));
    EXPECT_EQ(converter.ToUnicode(static_cast<uint16_t>(b), c.characterSet), expected);
    if (!c.leadByte(static_cast<uint8_t>(b))) continue;
    // The range takes in values that are no trail byte, such as 0x7F; iconv rejects those pairs,
    // so the converter must answer 0 there too.
    for (uint32_t trail = 0x40; trail <= 0xFC; ++trail) {
      const std::string pair{char(b), char(trail)};
      const uint16_t code = static_cast<uint16_t>(b << 8 | trail);
      ASSERT_EQ(converter.ToUnicode(code, c.characterSet), Unit(toUnicode.Convert(pair))) << std::hex << code;
    }
  }
}

TEST_P(CodePages, FromUnicodeAsIconv) {
  const CodePageCase c = GetParam();
  GEngineCodePageConverter converter;
  Iconv fromUnicode(c.iconvName, "UTF-16LE");
  // The counter is wider than 16 bits, since a uint16_t would wrap to 0 before reaching 0x10000
  // and the loop would not end.
  for (uint32_t u = 0; u < 0x10000; ++u) {
    const std::string unit{char(u & 0xFF), char(u >> 8)};
    // A surrogate alone is no character, so 0 is expected without asking iconv.
    const uint16_t expected = u >= 0xD800 && u <= 0xDFFF ? 0 : Code(fromUnicode.Convert(unit));
    ASSERT_EQ(converter.FromUnicode(static_cast<uint16_t>(u), c.characterSet), expected) << std::hex << u;
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, CodePages,
                         testing::Values(CodePageCase{4, "CP1252"}, CodePageCase{17, "CP932"}),
                         [](const testing::TestParamInfo<CodePageCase>& info) {
                           // The name becomes part of the test's name, where googletest takes
                           // letters, digits and underscores: "CP932" fits, "CP-932" would not.
                           return std::string(info.param.iconvName);
                         });

TEST(CodePageConverter, CodesOfBothWidthsAndTheRenderingServices) {
  GEngineCodePageConverter converter;
  EXPECT_EQ(converter.ToUnicode(0x82A0, 17), 0x3042) << "lead and trail byte together";
  EXPECT_EQ(converter.FromUnicode(0x3042, 17), 0x82A0);
  EXPECT_EQ(converter.ToUnicode(0x0180, 4), 0x20AC) << "a single-byte set takes the low byte";
  EXPECT_EQ(converter.FromUnicode(0x20AC, 4), 0x80);
  EXPECT_EQ(converter.FromUnicode(0x3042, 4), 0) << "not in the code page";
  EXPECT_EQ(converter.ToUnicode(0x82, 17), 0) << "a lead byte alone";
  EXPECT_EQ(CodePageOfCharacterSet(22), 1361u);
  EXPECT_EQ(CodePageOfCharacterSet(16), 0u);

  auto* services = new GRenderOSFactoryNT;
  // The converter is freed at the end of the scope, after the delete of services below, so it must
  // not need its factory to live on.
  const std::unique_ptr<GCodePageConverter> made(services->CreateCodePageConverter());
  EXPECT_NE(made, nullptr);
  delete services;
}

}  // namespace cpconv_test
}  // namespace
