// The kernel's character functions, which the kernel-mode library's
// strings call in place of the host's C library.
#include "rw/kmctype.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/codepage.h"
#include "support/bytes.h"
#include "support/render.h"

namespace {
namespace kctype_test {

// The system code page for one test.
class CodePage {
 public:
  explicit CodePage(UINT cp) : old_(GetACP()) { EXPECT_TRUE(zkwin::SetAnsiCodePage(cp)); }
  ~CodePage() { zkwin::SetAnsiCodePage(old_); }
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

 private:
  UINT old_;
};

TEST(KmodeCharacters, CaseOfBytes) {
  CodePage latin(1252);
  struct Case {
    int c, lower, upper;
  };
  const Case cases[] = {
      {'A', 'a', 'A'}, {'Z', 'z', 'Z'}, {'a', 'a', 'A'}, {'z', 'z', 'Z'}, {'@', '@', '@'},
      {'[', '[', '['},
      // Only A to Z are capitals in the kernel's table; upper case goes
      // through the code page: e-acute and y-diaeresis (U+0178 is 0x9F).
      {0xC9, 0xC9, 0xC9}, {0xE9, 0xE9, 0xC9}, {0xFF, 0xFF, 0x9F}, {0xF7, 0xF7, 0xF7},
      {-1, -1, -1}, {0x100, 0x100, 0x100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c);
    EXPECT_EQ(zkkernel::tolower(c.c), c.lower);
    EXPECT_EQ(zkkernel::toupper(c.c), c.upper);
  }
}

TEST(KmodeCharacters, CaseOfWideCharacters) {
  struct Case {
    char16_t c, lower, upper;
  };
  const Case cases[] = {
      {u'A', u'a', u'A'}, {u'q', u'q', u'Q'}, {0xC0, 0xE0, 0xC0}, {0xDE, 0xFE, 0xDE},
      // The multiplication sign is no capital; U+00FF upper-cases to U+0178.
      {0xD7, 0xD7, 0xD7}, {0xFF, 0xFF, 0x178},
      // Beyond the classification nothing is lowered; upper case is
      // Unicode's.
      {0x410, 0x410, 0x410}, {0x430, 0x430, 0x410}, {0xD800, 0xD800, 0xD800}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.c));
    EXPECT_EQ(zkkernel::towlower(c.c), c.lower);
    EXPECT_EQ(zkkernel::towupper(c.c), c.upper);
  }
}

TEST(KmodeCharacters, ConversionsThroughTheCodePage) {
  CodePage latin(1252);
  std::array<char16_t, 8> wide{};
  wide.fill(u'#');
  // "caf\xE9" is four units; the count leaves out the terminator.
  EXPECT_EQ(zkkernel::mbstowcs(nullptr, "caf\xE9", 0), 4u);
  EXPECT_EQ(zkkernel::mbstowcs(wide.data(), "caf\xE9", wide.size()), 4u);
  EXPECT_EQ(std::u16string(wide.data()), u"caf\u00E9");
  // At most n units, then no terminator.
  wide.fill(u'#');
  EXPECT_EQ(zkkernel::mbstowcs(wide.data(), "caf\xE9", 2), 2u);
  EXPECT_EQ(wide[2], u'#');

  std::array<char, 8> bytes{};
  bytes.fill('#');
  EXPECT_EQ(zkkernel::wcstombs(nullptr, u"caf\u00E9", 0), 4u);
  EXPECT_EQ(zkkernel::wcstombs(bytes.data(), u"caf\u00E9", bytes.size()), 4u);
  EXPECT_STREQ(bytes.data(), "caf\xE9");
  bytes.fill('#');
  EXPECT_EQ(zkkernel::wcstombs(bytes.data(), u"caf\u00E9", 3), 3u);
  EXPECT_EQ(bytes[3], '#');
  // A character the code page has no byte for.
  EXPECT_EQ(zkkernel::wcstombs(bytes.data(), u"\u4E00", bytes.size()), static_cast<size_t>(-1));
}

TEST(KmodeCharacters, ADoubleByteCharacterIsNotCutInTwo) {
  if (!zkwin::IsCodePageAvailable(932)) GTEST_SKIP() << "no code page 932";
  CodePage japanese(932);
  std::array<char, 4> bytes{};
  // Two double-byte characters: three bytes of room take the first alone.
  EXPECT_EQ(zkkernel::wcstombs(bytes.data(), u"\u65E5\u672C", 3), 2u);
  EXPECT_EQ(bytes[2], 0);
  // A lead byte without its trail is no character.
  std::array<char16_t, 4> wide{};
  EXPECT_EQ(zkkernel::mbstowcs(wide.data(), "\x93", wide.size()), static_cast<size_t>(-1));
}

// The kernel-mode objects (the strings among them) call the kernel's
// character functions and none of the host's C library's (their UTF-8
// conversions are their own).
TEST(KmodeCharacters, TheKernelModeStringsCallTheKernelsFunctions) {
  const std::string archive = zktest::BuildTree() + "/libzk_kernelmode.a";
  if (std::FILE* f = std::fopen(archive.c_str(), "rb")) {
    std::fclose(f);
  } else {
    GTEST_SKIP() << "no kernel-mode archive";
  }
  const std::string command = "nm -C --undefined-only '" + archive + "' 2>/dev/null";
  std::string listing;
  zktest::RunShell(command, listing);
  ASSERT_FALSE(listing.empty());
  for (const char* kernel : {"zkkernel::tolower(", "zkkernel::toupper(", "zkkernel::towlower(",
                             "zkkernel::towupper(", "zkkernel::mbstowcs(", "zkkernel::wcstombs("}) {
    EXPECT_NE(listing.find(kernel), std::string::npos) << kernel;
  }
  for (const char* host : {" tolower\n", " toupper\n", " towlower\n", " towupper\n", " towlower_l\n",
                           " towupper_l\n", " mbstowcs\n", " wcstombs\n", " newlocale\n"}) {
    EXPECT_EQ(listing.find(host), std::string::npos) << host;
  }
}

}  // namespace kctype_test
}  // namespace
