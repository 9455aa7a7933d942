// The default watermarks: the font face and character set per code page of
// the resource module (faces decoded with iconv, not with our converter),
// and the four watermarks with their texts and sizes.
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/valattr.h"
#include "persist/pobject.h"
#include "platform/ui/uires.h"
#include "services/svctree.h"
#include "winnt40/uifixture.h"

namespace zktest {
namespace {
namespace watermark_test {

// The UTF-8 form of code-page bytes, by glibc's iconv.
std::string Decode(const std::string& bytes, const char* codePage) {
  // iconv_open takes the target first, so this converts from codePage to UTF-8. It reports failure
  // as -1 cast to the handle type, not as null.
  iconv_t cd = iconv_open("UTF-8", codePage);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no converter>";
  std::string in = bytes;
  // A UTF-8 character takes at most four bytes, so four for each input byte leave enough room; the
  // extra four keep the buffer from being empty when the input is.
  std::vector<char> out(in.size() * 4 + 4, 0);
  char* from = in.data();
  char* to = out.data();
  size_t left = in.size(), room = out.size();
  // The call moves both pointers and lowers both counts as it goes. That is why the input is a
  // writable copy, and why the distance from the buffer's start to the moved pointer is the length
  // of the result.
  const size_t converted = iconv(cd, &from, &left, &to, &room);
  iconv_close(cd);
  if (converted == static_cast<size_t>(-1)) return "<invalid>";
  return std::string(out.data(), static_cast<size_t>(to - out.data()));
}

TEST(Watermarks, FontOfEachCodePage) {
  struct Row {
    uint16_t codePage;
    int16_t charSet;
    const char* iconvName;  // null: plain ASCII
    const char* face;       // UTF-8
  } rows[] = {
      {932, 128, "CP932", "\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE6\x98\x8E\xE6\x9C\x9D"},
      {936, 134, "CP936", "\xE5\xAE\x8B\xE4\xBD\x93"},
      {949, 129, "CP949", "\xEB\xB0\x94\xED\x83\x95"},
      {950, 136, "CP950", "\xE6\x96\xB0\xE7\xB4\xB0\xE6\x98\x8E\xE9\xAB\x94"},
      {874, 222, nullptr, "Arial"},   {1200, 0, nullptr, "Arial"},   {1252, 0, nullptr, "Arial"},
      {1250, 238, nullptr, "Arial"},  {1251, 204, nullptr, "Arial"}, {1253, 161, nullptr, "Arial"},
      {1254, 162, nullptr, "Arial"},  {1255, 177, nullptr, "Arial"}, {1256, 178, nullptr, "Arial"},
      {1257, 186, nullptr, "Arial"},  {1361, 130, nullptr, "Arial"}, {437, 255, nullptr, "Arial"},
      {0, 255, nullptr, "Arial"},
  };
  // Faces with an iconv name come back as code-page bytes and are decoded before the comparison;
  // the others are compared as they are. The trace names the code page, since every row fails on
  // the same source lines.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.codePage);
    std::string face;
    int16_t charSet = 0;
    zkui::WatermarkFont(row.codePage, face, charSet);
    EXPECT_EQ(charSet, row.charSet);
    EXPECT_EQ(row.iconvName ? Decode(face, row.iconvName) : face, row.face);
  }
  std::string face;
  int16_t charSet = 0;
  // The loop sees this face only after decoding, so its bytes are pinned here without iconv in
  // between.
  zkui::WatermarkFont(932, face, charSet);
  EXPECT_EQ(face, std::string("\x82\x6C\x82\x72\x20\x82\x6F\x96\xBE\x92\xA9"));
}

// Gives the tests a string table under a made-up module handle, different from the one the library
// is started with, and reads the finished watermark list back into plain structs that are easy to
// compare.
class DefaultWatermarks : public UIFixture {
 protected:
  static HMODULE Module() { return reinterpret_cast<HMODULE>(uintptr_t{0x7A5E1000}); }
  // Without withSize90 the string 11078 is absent, so exactly one load fails, that of the second
  // watermark's size. Sizes are stored as text: "90" has to come out as the number 90.
  void Register(bool withSize90) {
    zkui::ResourceWriter writer;
    writer.AddString(11060, u" (none)");
    writer.AddString(11074, u"Confidential");
    writer.AddString(11075, u"Draft");
    writer.AddString(11076, u"SAMPLE");
    writer.AddString(11077, u"150");
    if (withSize90) writer.AddString(11078, u"90");
    writer.AddString(11079, u"140");
    writer.AddString(11080, u"220");
    zkui::RegisterResources(Module(), writer.Bytes());
  }
  // The strings go before the library is stopped. The base version has to be called by hand, since
  // this override replaces it.
  void TearDown() override {
    zkui::UnregisterResources(Module());
    UIFixture::TearDown();
  }
  struct Mark {
    std::string name, text, face;
    int16_t style, size, shade;
  };
  static std::vector<Mark> Read(MPersistentObject* list) {
    std::vector<Mark> marks;
    zksvc::ForEachChild(list, [&](MPersistentObject* mark) {
      const auto text = [&](uint32_t key) {
        auto* s = zksvc::ChildOf<GStringAttribute>(mark, key);
        return s ? std::string(s->GetValue().Data()) : std::string("<none>");
      };
      const auto value = [&](uint32_t key) {
        auto* v = zksvc::ChildOf<GValueAttribute>(mark, key);
        return v ? v->GetValue() : int16_t{-999};
      };
      // Braces fill Mark by position, so the keys must stay in the order of its members: 384 is
      // the name, 403 the shade.
      marks.push_back({text(384), text(385), text(386), value(388), value(390), value(403)});
      return true;
    });
    return marks;
  }
};

TEST_F(DefaultWatermarks, FourWatermarksWithTheModulesTexts) {
  Register(true);
  auto* list = new GAttributeComposite(378);
  zkui::AddDefaultWatermarksFrom(Module(), 1252, list, 200);
  const std::vector<Mark> marks = Read(list);
  ASSERT_EQ(marks.size(), 4u);
  // The list order is not the order of the string numbers: SAMPLE (11076) comes before Draft
  // (11075). The sizes 11077 to 11080 do follow the list, so 140 belongs to SAMPLE and 220 to
  // Draft. The first mark has an empty name but still a text, and the shade is the 200 passed in.
  const Mark expected[] = {{"", " (none)", "Arial", 0, 150, 200},
                           {"Confidential", "Confidential", "Arial", 1, 90, 200},
                           {"SAMPLE", "SAMPLE", "Arial", 1, 140, 200},
                           {"Draft", "Draft", "Arial", 1, 220, 200}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(marks[i].name, expected[i].name);
    EXPECT_EQ(marks[i].text, expected[i].text);
    EXPECT_EQ(marks[i].face, expected[i].face);
    EXPECT_EQ(marks[i].style, expected[i].style);
    EXPECT_EQ(marks[i].size, expected[i].size);
    EXPECT_EQ(marks[i].shade, expected[i].shade);
  }
  MPersistentObject::DeleteIfUnheld(list);
}

TEST_F(DefaultWatermarks, AStringThatDoesNotLoadKeepsTheOneBefore) {
  Register(false);
  auto* list = new GAttributeComposite(378);
  zkui::AddDefaultWatermarksFrom(Module(), 932, list, 224);
  const std::vector<Mark> marks = Read(list);
  ASSERT_EQ(marks.size(), 4u);
  // The first size loads as 150 from 11077. String 11078 is absent, so the second mark keeps 150
  // instead of 90, and the third loads its own 140 again.
  EXPECT_EQ(marks[1].size, 150);
  EXPECT_EQ(marks[2].size, 140);
  // Every watermark of a Japanese module takes the Japanese face.
  for (const Mark& mark : marks) EXPECT_EQ(mark.face, std::string("\x82\x6C\x82\x72\x20\x82\x6F\x96\xBE\x92\xA9"));
  MPersistentObject::DeleteIfUnheld(list);
}

TEST_F(DefaultWatermarks, TheResourceModuleNamesItsCodePage) {
  // SetUp copied this module into the test's own directory. A module that cannot be found gives 0
  // instead of a code page, as the next line checks.
  EXPECT_EQ(zkui::ModuleCodePage(RWWString::FromMultibyte(modules_.File("ZKUIRES.so").c_str())), 1252);
  EXPECT_EQ(zkui::ModuleCodePage(RWWString(u"missing.so")), 0);
}

}  // namespace watermark_test
}  // namespace
}  // namespace zktest
