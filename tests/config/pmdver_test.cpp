/*
 * Checks version numbers kept as two 16-bit halves of a 32-bit word, together with the name list,
 * the locale values and the framework version. Each test builds its own objects, so none depends
 * on another. Where storage matters, the object goes through the zktest helpers, which compare a
 * full round trip or hand out the raw bytes to show the field order.
 */
#include "config/pmdver.h"

#include <gtest/gtest.h>

#include "config/locinfo.h"
#include "support/roundtrip.h"

namespace {
namespace pmdver_test {

TEST(GPMDVersionInfo, VersionSteps) {
  // A step returns the old half. The minor step answers 3 and leaves 0x00020004; the major step
  // answers 2 and also clears the minor half, giving 0x00030000.
  GPMDVersionInfo v(0x00020003, 0x00020003, 1, 0);
  EXPECT_EQ(v.NextFirstMinor(), 3);
  EXPECT_EQ(v.GetFirstVersion(), 0x00020004u);
  EXPECT_EQ(v.NextSecondMajor(), 2);
  EXPECT_EQ(v.GetSecondVersion(), 0x00030000u);

  // A half at 0xFFFF stays there instead of wrapping, and the minor 1 is not cleared when the
  // major cannot move.
  GPMDVersionInfo top(0xFFFFFFFF, 0xFFFF0001, 1, 0);
  EXPECT_EQ(top.NextFirstMinor(), 0xFFFF);
  EXPECT_EQ(top.GetFirstVersion(), 0xFFFFFFFFu);
  EXPECT_EQ(top.NextSecondMajor(), 0xFFFF);
  EXPECT_EQ(top.GetSecondVersion(), 0xFFFF0001u);
}

TEST(GPMDVersionInfo, NamesOrderMattersAndRoundTrip) {
  GPMDVersionInfo a(0x00010002, 0x00030004, 7, 5), b(0x00010002, 0x00030004, 7, 5);
  a.AddName("one");
  a.AddName("two");
  b.AddName("two");
  b.AddName("one");
  EXPECT_FALSE(a.IsEqualTo(&b));
  a.SetFirstNumber(11);
  a.SetSecondNumber(12);
  zktest::ExpectRoundTrip(a);
  // The second version is stored before the first.
  const std::string bytes = zktest::Save(a, zktest::StoredForm::kFile);
  // Skips the 22 bytes of magic, class id, persistable part and version. Words are stored low byte
  // first, so 0x00030004 shows 04 here and 03 two bytes on.
  const size_t at = 4 + 2 + 12 + 4;
  EXPECT_EQ(static_cast<uint8_t>(bytes[at]), 0x04);
  EXPECT_EQ(static_cast<uint8_t>(bytes[at + 2]), 0x03);
}

TEST(GStringList, ListOperations) {
  GStringList list;
  for (const char* s : {"a", "b", "a", "c", "a"}) list.Append(s);
  EXPECT_EQ(list.IndexOf("c"), 3);
  EXPECT_EQ(list.IndexOf("z"), -1);
  EXPECT_EQ(list.CountOf("a"), 3u);
  EXPECT_EQ(list.RemoveFirst("b"), 1);
  EXPECT_EQ(list.RemoveFirst("b"), 0);
  EXPECT_EQ(list.RemoveAllOf("a"), 3u);
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.At(0), "c");
}

TEST(GLocaleInfo, DefaultsRoundTripAndFieldEquality) {
  GLocaleInfo info;
  EXPECT_EQ(info.GetText(2), "United States");
  EXPECT_EQ(info.GetText(6), "ENU");
  EXPECT_EQ(info.GetNumber(10), 409u);
  zktest::ExpectRoundTrip(info);
  GLocaleInfo other;
  other.SetTimeSeparator(".");
  EXPECT_FALSE(info.IsEqualTo(&other));
  other.Assign(info);
  EXPECT_TRUE(other.IsEqualTo(&info));
}

TEST(FrameworkVersion, Words) {
  uint32_t a = 0, b = 0;
  GetFrameworkVersion(a, b);
  EXPECT_EQ(a, 0x00040002u);
  EXPECT_EQ(b, 0x00010008u);
  EXPECT_EQ(FrameworkVersionText(), "4.2.1.8");
}

}  // namespace pmdver_test
}  // namespace
