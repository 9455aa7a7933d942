#include "platform/win/codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {
namespace codepage_test {

// Restores the process's code pages after a test that changes them.
class CodePages : public ::testing::Test {
 protected:
  void TearDown() override {
    zkwin::SetAnsiCodePage(1252);
    zkwin::SetOemCodePage(437);
  }
};

TEST_F(CodePages, DefaultsAndSetting) {
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetOEMCP(), 437u);
  EXPECT_TRUE(zkwin::SetAnsiCodePage(1251));
  EXPECT_EQ(GetACP(), 1251u);
  // Refused: unknown, UTF-16 itself, and the symbolic values.
  for (UINT cp : {UINT{12345}, UINT{1200}, CP_ACP, CP_OEMCP, CP_THREAD_ACP}) {
    EXPECT_FALSE(zkwin::SetAnsiCodePage(cp)) << cp;
    EXPECT_EQ(GetACP(), 1251u);
  }
  EXPECT_TRUE(zkwin::SetOemCodePage(850));
  EXPECT_EQ(GetOEMCP(), 850u);
  // CP_ACP and CP_OEMCP follow the settings.
  std::u16string out;
  ASSERT_TRUE(zkwin::MultiByteToUtf16(CP_ACP, "\xC0", out));
  EXPECT_EQ(out, u"\u0410");  // Cyrillic A in 1251
  ASSERT_TRUE(zkwin::MultiByteToUtf16(CP_OEMCP, "\x82", out));
  EXPECT_EQ(out, u"\u00E9");  // e acute in 850
}

TEST_F(CodePages, Windows1252UpperControlRange) {
  // The 0x80-0x9F row, where 1252 differs from Latin-1; 0 marks the five
  // bytes the code page leaves undefined.
  const char16_t row[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  for (int i = 0; i < 32; ++i) {
    const char byte = static_cast<char>(0x80 + i);
    char16_t unit = 0xFFFF;
    const int64_t r = zkwin::MultiByteToUtf16(1252, &byte, 1, &unit, 1);
    if (row[i] == 0) {
      EXPECT_EQ(r, zkwin::kConvertInvalid) << "byte 0x" << std::hex << 0x80 + i;
      continue;
    }
    ASSERT_EQ(r, 1) << "byte 0x" << std::hex << 0x80 + i;
    EXPECT_EQ(unit, row[i]) << "byte 0x" << std::hex << 0x80 + i;
    char back = 0;
    EXPECT_EQ(zkwin::Utf16ToMultiByte(1252, &row[i], 1, &back, 1), 1);
    EXPECT_EQ(back, byte);
  }
  // Latin-1 letters and ASCII go straight through.
  std::u16string out;
  ASSERT_TRUE(zkwin::MultiByteToUtf16(1252, "A\xE9\xFF", out));
  EXPECT_EQ(out, u"A\u00E9\u00FF");
}

TEST_F(CodePages, FailuresAreReportedNotReplaced) {
  struct Case {
    const char* what;
    UINT cp;
    std::u16string text;
  };
  const Case cases[] = {
      {"smiley in 1252", 1252, u"a\u263A"},
      {"Cyrillic in 1252", 1252, u"\u0416"},
      {"lone high surrogate", CP_UTF8, std::u16string(1, char16_t{0xD800})},
      {"lone low surrogate", CP_UTF8, std::u16string(u"x") + char16_t{0xDC00}},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    EXPECT_FALSE(zkwin::Utf16ToMultiByte(c.cp, c.text, out)) << c.what;
    EXPECT_EQ(out, "") << c.what;
    EXPECT_EQ(zkwin::Utf16ToMultiByte(c.cp, c.text.data(), c.text.size(), nullptr, 0),
              zkwin::kConvertInvalid)
        << c.what;
  }
  std::u16string wide = u"stale";
  EXPECT_FALSE(zkwin::MultiByteToUtf16(CP_UTF8, "\xC3", wide)) << "incomplete sequence";
  EXPECT_TRUE(wide.empty());
  EXPECT_FALSE(zkwin::MultiByteToUtf16(CP_UTF8, "a\xFF" "b", wide));
  EXPECT_FALSE(zkwin::MultiByteToUtf16(932, "\x82", wide)) << "half a double-byte character";
  EXPECT_EQ(zkwin::MultiByteToUtf16(4242, "a", 1, nullptr, 0), zkwin::kConvertNoCodePage);
  EXPECT_FALSE(zkwin::IsCodePageAvailable(4242));
  EXPECT_TRUE(zkwin::IsCodePageAvailable(CP_ACP));
}

TEST_F(CodePages, BuffersAreNeverOverrun) {
  // Counting, then exact, then one short: the short buffer is filled up to
  // its end and not beyond.
  const std::string text = "\x82\xA0\x82\xA2" "ab";  // two kana in 932, then ASCII
  ASSERT_EQ(zkwin::MultiByteToUtf16(932, text.data(), text.size(), nullptr, 0), 4);
  char16_t wide[6] = {0, 0, 0, 0, 0x7777, 0x7777};
  EXPECT_EQ(zkwin::MultiByteToUtf16(932, text.data(), text.size(), wide, 4), 4);
  EXPECT_EQ(std::u16string(wide, 4), u"\u3042\u3044ab");
  EXPECT_EQ(wide[4], 0x7777);
  char16_t shortWide[4] = {0, 0, 0, 0x7777};
  EXPECT_EQ(zkwin::MultiByteToUtf16(932, text.data(), text.size(), shortWide, 3),
            zkwin::kConvertNoRoom);
  EXPECT_EQ(shortWide[3], 0x7777);

  const std::u16string units = u"\u3042\u3044ab";
  ASSERT_EQ(zkwin::Utf16ToMultiByte(932, units.data(), units.size(), nullptr, 0), 6);
  char bytes[8] = {0, 0, 0, 0, 0, 0, 'Z', 'Z'};
  EXPECT_EQ(zkwin::Utf16ToMultiByte(932, units.data(), units.size(), bytes, 6), 6);
  EXPECT_EQ(std::string(bytes, 6), text);
  EXPECT_EQ(bytes[6], 'Z');
  EXPECT_EQ(zkwin::Utf16ToMultiByte(932, units.data(), units.size(), bytes, 5),
            zkwin::kConvertNoRoom);
  EXPECT_EQ(bytes[6], 'Z');
}

TEST_F(CodePages, LongTextsAndSurrogatePairsAcrossSlices) {
  // Long enough to pass through the converters in several slices, with a
  // pair placed on every possible slice boundary.
  std::u16string units;
  for (int i = 0; i < 1500; ++i) {
    units += (i % 7 == 3) ? std::u16string(u"\U0001F600") : std::u16string(1, u'a' + i % 26);
  }
  const std::string utf8 = zkwin::Utf16ToUtf8(units);
  ASSERT_FALSE(utf8.empty());
  EXPECT_EQ(zkwin::Utf8ToUtf16(utf8), units);
  EXPECT_EQ(zkwin::Utf16ToUtf8(u"Gr\u00FC\u00DFe"), "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(zkwin::Utf8ToUtf16(""), u"");
  EXPECT_EQ(zkwin::Utf8ToUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST_F(CodePages, ConvertsOnManyThreadsAtOnce) {
  // Each thread converts through its own converters; a shared one would mix
  // the conversion states and corrupt results.
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      const UINT cp = (t % 2) ? 932 : 1252;
      const std::u16string text = (t % 2) ? u"\u3042\u3044\u3046xyz" : u"\u20AC\u00E9 caf\u00E9";
      for (int i = 0; i < 2000; ++i) {
        std::string bytes;
        std::u16string back;
        if (!zkwin::Utf16ToMultiByte(cp, text, bytes) || !zkwin::MultiByteToUtf16(cp, bytes, back) ||
            back != text) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace codepage_test
}  // namespace
