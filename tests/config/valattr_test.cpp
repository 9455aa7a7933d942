/*
 * Checks how the attribute classes hold, compare, copy and save their values. The tests share no
 * state: each builds its own objects, changes them through setters or Assign, and reads the result
 * back through getters. The last one goes further and compares the saved bytes, so a change to the
 * stored form fails there even if the getters still agree.
 */
#include "config/valattr.h"

#include <gtest/gtest.h>

#include <string>

#include "support/roundtrip.h"

namespace {
namespace valattr_test {

TEST(GValueAttribute, BooleanUse) {
  GValueAttribute v;
  EXPECT_TRUE(v.IsFalse());
  // SetBool reduces its argument to 0 or 1, so 7 reads back as 1, whereas SetValue below takes a
  // raw number and a negative one still counts as true.
  v.SetBool(7);
  EXPECT_EQ(v.GetValue(), 1);
  EXPECT_TRUE(v.IsTrue());
  EXPECT_FALSE(v.IsFalse());
  v.SetBool(0);
  EXPECT_EQ(v.GetValue(), 0);
  v.SetValue(-5);
  EXPECT_TRUE(v.IsTrue());
}

TEST(ValueAttributes, Equality) {
  const GValueAttribute v(3, 100);
  // Same numbers as v on purpose: only the class differs, and that alone must make the two
  // unequal.
  const GValue32Attribute w(3, 100);
  const GStringAttribute s("abc", 100);
  const GDisplayStringAttribute d(100, 7, "text", "module");
  struct Case {
    const char* name;
    // References, so the objects compared must be named locals that outlive the table.
    const MPersistentObject& a;
    const MPersistentObject& b;
    bool equal;
  };
  const GValueAttribute vSame(3, 100), vOtherKey(3, 101), vOtherValue(4, 100);
  const GValue32Attribute wSame(3, 100), wOtherValue(4, 100);
  // The explicit length 4 keeps the trailing 0 byte in the text; taken as a plain C string it
  // would end after "abc" and equal s.
  const GStringAttribute sSame("abc", 100), sLonger(RWCString("abc\0", 4), 100), sOther("abd", 100);
  const GStringAttribute empty1(static_cast<const char*>(nullptr), 1), empty2("", 1);
  const GDisplayStringAttribute dSame(100, 7, "text", "module"), dOtherId(100, 8, "text", "module"),
      dOtherModule(100, 7, "text", "");
  const Case cases[] = {
      {"value: same key and value", v, vSame, true},
      {"value: other key", v, vOtherKey, false},
      {"value: other value", v, vOtherValue, false},
      {"value and 32-bit value of the same numbers", v, w, false},
      {"32-bit value", w, wSame, true},
      {"32-bit value: other value", w, wOtherValue, false},
      {"text", s, sSame, true},
      {"text with a trailing 0 byte", s, sLonger, false},
      {"text: other byte", s, sOther, false},
      {"two empty texts, one from null", empty1, empty2, true},
      {"display string", d, dSame, true},
      {"display string: other string id", d, dOtherId, false},
      {"display string: other module", d, dOtherModule, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.IsEqualTo(&c.b), c.equal) << c.name;
    // Asked again from the other side, since each object's own class decides and the answer must
    // be symmetric.
    EXPECT_EQ(c.b.IsEqualTo(&c.a), c.equal) << c.name;
  }
}

TEST(GStringAttribute, TextOperations) {
  GStringAttribute s("x", 1);
  s.SetValueText(nullptr);
  EXPECT_EQ(s.GetValue().Length(), 0u);
  s.SetValue("abc");
  GStringAttribute t("other", 2);
  t.SetPending(0);
  // Text and key both differ beforehand ("abc" and 1 against "other" and 2), so a field that
  // Assign missed would show.
  s.Assign(t);
  EXPECT_EQ(s.GetValue(), "other");
  EXPECT_EQ(s.GetKey(), 2u);
  EXPECT_EQ(s.GetSerial(), t.GetSerial());
  EXPECT_EQ(s.GetPending(), 0);
}

TEST(GDisplayString, FieldsAndAssign) {
  const GDisplayString d(12, nullptr, nullptr);
  EXPECT_EQ(d.GetStringId(), 12);
  EXPECT_EQ(d.GetText(), "");
  EXPECT_EQ(d.GetModuleName(), "");
  for (RWClassID id : {786, 751}) EXPECT_TRUE(d.IsKindOf(id));
  EXPECT_FALSE(d.IsKindOf(753));

  GDisplayStringAttribute a(5, 1, "a", "m");
  a.SetDisplayString(GDisplayString(2, "b", "n"));
  EXPECT_EQ(a.GetDisplayString().GetStringId(), 2);
  EXPECT_EQ(a.GetDisplayString().GetText(), "b");
  EXPECT_EQ(a.GetDisplayString().GetModuleName(), "n");
  // The constructor without a key argument leaves the key 0.
  EXPECT_EQ(GDisplayStringAttribute(1, "t", "").GetKey(), 0u);
}

// Module name before text, then the string id; the texts keep their
// stored bytes even when empty.
TEST(GDisplayString, StoredLayout) {
  // The two bytes of the id differ, so their order shows: 0x0102 is stored as 02 01. Texts of 3
  // and 2 bytes likewise reveal a swap.
  GDisplayString d(0x0102, "TX", "MOD");
  d.SetKey(9);
  const std::string bytes = zktest::Save(d, zktest::StoredForm::kFile);
  // Lengths are spelled out because a literal would otherwise stop at its first 0 byte. The tail
  // is 4 + 4 + 3 + 4 + 2 + 2 = 19 bytes.
  const std::string expectedTail = std::string("\x01\x00\x00\x00", 4) +  // version
                                   std::string("\x03\x00\x00\x00", 4) + "MOD" +
                                   std::string("\x02\x00\x00\x00", 4) + "TX" +
                                   std::string("\x02\x01", 2);
  // Must stop the test here: with fewer bytes the unsigned subtraction below would wrap and substr
  // would throw.
  ASSERT_GE(bytes.size(), expectedTail.size());
  EXPECT_EQ(bytes.substr(bytes.size() - expectedTail.size()), expectedTail);
  // Magic, class id, the persistable part (12), then the tail.
  EXPECT_EQ(bytes.size(), 4u + 2u + 12u + expectedTail.size());
}

}  // namespace valattr_test
}  // namespace
