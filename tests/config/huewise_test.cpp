// The Huewise settings and the colour accessors: defaults, checked positions,
// value comparison against equality, stored forms, and every accessor with
// and without the attribute or list it reads.
#include "config/huewise.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/gconfig.h"
#include "config/valattr.h"
#include "persist/countptr.h"
#include "persist/passoc.h"
#include "rw/factory.h"
#include "support/recperiph.h"
#include "support/roundtrip.h"

namespace {
namespace huewise_test {

using zktest::StoredForm;

// Reads all six basic values, row 0 first and then row 1. The constructor takes them column by
// column, so arguments 1 to 6 come back as 1, 3, 5, 2, 4, 6. The 0xEE start value would show up in
// the result if GetValue() answered 1 without writing.
std::vector<uint8_t> Rows(const GHuewiseAttribute& a) {
  std::vector<uint8_t> v;
  for (int row = 0; row < 2; ++row) {
    for (int p = 0; p < 3; ++p) {
      uint8_t b = 0xEE;
      EXPECT_EQ(a.GetValue(p, row, b), 1);
      v.push_back(b);
    }
  }
  return v;
}

// The counterpart of Rows() for the eight values of the enhanced class: two rows of three, then
// the single values of rows 2 and 3. Arguments 1 to 8 come back as 1, 3, 5, 2, 4, 6, 7, 8.
std::vector<uint8_t> Own(const GHuewiseEnhancedAttribute& a) {
  std::vector<uint8_t> v;
  // Each pair is position, then row, the argument order of GetEnhancedValue().
  const int at[8][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 2}, {3, 3}};
  for (const auto& pt : at) {
    uint8_t b = 0xEE;
    EXPECT_EQ(a.GetEnhancedValue(pt[0], pt[1], b), 1);
    v.push_back(b);
  }
  return v;
}

TEST(GHuewiseAttribute, DefaultsByKey) {
  // The key alone selects the defaults: 227 and 228 differ by one in each value of row 0 and agree
  // in row 1.
  EXPECT_EQ(Rows(GHuewiseAttribute(227)), (std::vector<uint8_t>{16, 22, 32, 40, 50, 62}));
  EXPECT_EQ(Rows(GHuewiseAttribute(228)), (std::vector<uint8_t>{15, 21, 31, 40, 50, 62}));
  // Arguments come column by column: row 0 and row 1 of each position.
  EXPECT_EQ(Rows(GHuewiseAttribute(295, 1, 2, 3, 4, 5, 6)),
            (std::vector<uint8_t>{1, 3, 5, 2, 4, 6}));
}

TEST(GHuewiseAttribute, PositionsAndRowsAreChecked) {
  GHuewiseAttribute a(295, 1, 2, 3, 4, 5, 6);
  uint8_t b = 0xEE;
  EXPECT_EQ(a.GetValue(2, 1, b), 1);
  EXPECT_EQ(b, 6);
  // One step past each end: position 3, row 2, and -1 for either. The arguments are signed, so a
  // check of the upper bound alone would let the last two through.
  const int refused[][2] = {{3, 0}, {0, 2}, {-1, 0}, {0, -1}};
  for (const auto& r : refused) {
    SCOPED_TRACE(testing::Message() << r[0] << "," << r[1]);
    b = 0xEE;
    EXPECT_EQ(a.GetValue(r[0], r[1], b), 0);
    // A refused read must leave the caller's byte as it was.
    EXPECT_EQ(b, 0xEE);
    EXPECT_EQ(a.SetValue(r[0], r[1], 9), 0);
  }
  EXPECT_EQ(a.SetValue(1, 0, 77), 1);
  // Also shows that none of the refused writes of 9 landed in a neighbouring value: only position
  // 1 of row 0 has changed, from 3 to 77.
  EXPECT_EQ(Rows(a), (std::vector<uint8_t>{1, 77, 5, 2, 4, 6}));
}

TEST(GHuewiseEnhancedAttribute, PositionsAndTypesAreChecked) {
  GHuewiseEnhancedAttribute a(295, 1, 2, 3, 4, 5, 6, 7, 8);
  EXPECT_EQ(Own(a), (std::vector<uint8_t>{1, 3, 5, 2, 4, 6, 7, 8}));
  uint8_t b = 0;
  EXPECT_EQ(a.GetEnhancedValue(0, 3, b), 1);  // value B at any position
  EXPECT_EQ(b, 8);
  // Position 3 is refused in rows 0 and 1, which have three values each, but is valid in row 2,
  // where Own() reads it. Row 2 still has limits of its own: -1 and 4 are refused there.
  const int refused[][2] = {{3, 0}, {3, 1}, {0, 4}, {4, 2}, {-1, 2}, {0, -1}};
  for (const auto& r : refused) {
    SCOPED_TRACE(testing::Message() << r[0] << "," << r[1]);
    b = 0xEE;
    EXPECT_EQ(a.GetEnhancedValue(r[0], r[1], b), 0);
    EXPECT_EQ(b, 0xEE);
    EXPECT_EQ(a.SetEnhancedValue(r[0], r[1], 9), 0);
  }
  EXPECT_EQ(a.SetEnhancedValue(2, 1, 60), 1);
  // Row 2 holds one value whatever valid position is named: written at position 1, it is read back
  // by Own() at position 3, where 7 has become 61.
  EXPECT_EQ(a.SetEnhancedValue(1, 2, 61), 1);
  EXPECT_EQ(Own(a), (std::vector<uint8_t>{1, 3, 5, 2, 4, 60, 61, 8}));
  // The inherited rows keep the defaults of the key.
  EXPECT_EQ(Rows(a), (std::vector<uint8_t>{15, 21, 31, 40, 50, 62}));
}

TEST(Huewise, KindsAndFactory) {
  const GHuewiseAttribute basic(1);
  const GHuewiseEnhancedAttribute enhanced;
  for (RWClassID id : {792, 753, 751}) EXPECT_TRUE(basic.IsKindOf(id)) << id;
  for (RWClassID id : {797, 753, 751}) EXPECT_TRUE(enhanced.IsKindOf(id)) << id;
  // The enhanced class derives from the basic one in C++, which is why Rows() accepts it, but its
  // kind ids leave out 792. A search by that id alone passes over enhanced attributes.
  EXPECT_FALSE(enhanced.IsKindOf(792));
  EXPECT_FALSE(basic.IsKindOf(754));
  for (const char* name : {"GHuewiseAttribute", "GHuewiseEnhancedAttribute"}) {
    std::unique_ptr<RWCollectable> made(RWFactoryCreateByStringId(name));
    ASSERT_NE(made, nullptr) << name;
    // Closes the circle from name to object to class id and back to the name, so an id registered
    // under the wrong name fails here.
    EXPECT_EQ(RWClassIdToStringId(made->ClassId()), name);
  }
  zktest::RecordingPeripheral p;
  // These settings are only read through the accessors: applying them answers 0 and reaches no
  // handler of the peripheral.
  EXPECT_EQ(GHuewiseAttribute(1).ApplyTo(&p), 0);
  EXPECT_EQ(GHuewiseEnhancedAttribute().ApplyTo(&p), 0);
  EXPECT_TRUE(p.Calls().empty());
}

TEST(Huewise, SameValuesAgainstEquality) {
  // b differs from a in the key only, c in the last value only. HasSameValues() ignores the key,
  // while IsEqualTo() needs both key and values to agree.
  const GHuewiseAttribute a(1, 1, 2, 3, 4, 5, 6), b(2, 1, 2, 3, 4, 5, 6), c(1, 1, 2, 3, 4, 5, 7);
  EXPECT_TRUE(a.HasSameValues(&b));
  EXPECT_FALSE(a.IsEqualTo(&b));
  EXPECT_TRUE(a.IsEqualTo(std::make_unique<GHuewiseAttribute>(1, 1, 2, 3, 4, 5, 6).get()));
  EXPECT_FALSE(a.HasSameValues(&c));
  EXPECT_FALSE(a.IsEqualTo(&c));

  // The same pattern for the enhanced class: f has another key, g has 9 instead of 8 as its last
  // value.
  const GHuewiseEnhancedAttribute e(1, 1, 2, 3, 4, 5, 6, 7, 8), f(2, 1, 2, 3, 4, 5, 6, 7, 8),
      g(1, 1, 2, 3, 4, 5, 6, 7, 9);
  EXPECT_TRUE(e.HasSameValues(&f));
  EXPECT_FALSE(e.IsEqualTo(&f));
  EXPECT_FALSE(e.HasSameValues(&g));
  // The inherited rows do not count.
  GHuewiseEnhancedAttribute h(1, 1, 2, 3, 4, 5, 6, 7, 8);
  // Two enhanced attributes can therefore be equal and still answer GetValue() differently, here
  // 99 for position 0 of row 0 in h.
  h.SetValue(0, 0, 99);
  EXPECT_TRUE(e.IsEqualTo(&h));
  // The two classes never compare equal.
  EXPECT_FALSE(a.HasSameValues(&e));
  EXPECT_FALSE(e.HasSameValues(&a));
  EXPECT_FALSE(a.IsEqualTo(&e));
  EXPECT_FALSE(e.IsEqualTo(&a));
}

TEST(Huewise, CopyValuesCopiesTheValuesOnly) {
  GHuewiseAttribute a(3);
  // The source is a temporary that dies at the end of this statement, so the values have to be
  // copied, not referred to. Its key 9 must not come along.
  a.CopyValues(std::make_unique<GHuewiseAttribute>(9, 1, 2, 3, 4, 5, 6).get());
  EXPECT_EQ(a.GetKey(), 3u);
  EXPECT_EQ(Rows(a), (std::vector<uint8_t>{1, 3, 5, 2, 4, 6}));

  // Starts from zeros, so every value seen after the copy must have come from the source.
  GHuewiseEnhancedAttribute e(3, 0, 0, 0, 0, 0, 0, 0, 0);
  e.CopyValues(std::make_unique<GHuewiseEnhancedAttribute>(9, 1, 2, 3, 4, 5, 6, 7, 8).get());
  EXPECT_EQ(e.GetKey(), 3u);
  EXPECT_EQ(Own(e), (std::vector<uint8_t>{1, 3, 5, 2, 4, 6, 7, 8}));
  // A basic attribute has no enhanced values to give.
  e.CopyValues(&a);
  EXPECT_EQ(Own(e), (std::vector<uint8_t>{1, 3, 5, 2, 4, 6, 7, 8}));
}

TEST(Huewise, CopiesKeepKeySerialAndPending) {
  GHuewiseEnhancedAttribute e(4, 1, 2, 3, 4, 5, 6, 7, 8);
  e.SetPending(0);
  const GHuewiseEnhancedAttribute copy(e);
  GHuewiseEnhancedAttribute assigned;
  assigned = e;
  // The cast gives both list elements the same pointer type. Without it one is a pointer to const
  // and the other is not, and the type of the braced list cannot be deduced.
  for (const GHuewiseEnhancedAttribute* c : {&copy, static_cast<const GHuewiseEnhancedAttribute*>(&assigned)}) {
    EXPECT_EQ(c->GetKey(), 4u);
    EXPECT_EQ(c->GetSerial(), e.GetSerial());
    EXPECT_EQ(c->GetPending(), 0);
    EXPECT_TRUE(c->IsEqualTo(&e));
  }
}

TEST(Huewise, StoredForms) {
  GHuewiseAttribute a(227);
  a.SetPending(0);
  zktest::ExpectRoundTrip(a);
  zktest::ExpectRoundTrip(GHuewiseEnhancedAttribute(295, 255, 0, 128, 1, 2, 3, 200, 100));
  // Base 12, attribute part 8, version 4 and six or eight 16-bit values.
  EXPECT_EQ(a.ContentsSize(), 36u);
  EXPECT_EQ(GHuewiseEnhancedAttribute().ContentsSize(), 40u);
}

// Stored words hold one byte each; another version keeps the values.
TEST(Huewise, ReadingKeepsLowBytesAndSkipsOtherVersions) {
  const GHuewiseAttribute saved(295, 1, 2, 3, 4, 5, 6);
  std::string bytes = zktest::Save(saved, StoredForm::kFile);
  std::string high = bytes;
  // Words are stored low byte first and row1[2] comes last, so the final byte is the high half of
  // that word. Reading 0x1206 must give 6.
  high[high.size() - 1] = 0x12;  // row1[2] stored as 0x1206
  std::unique_ptr<RWCollectable> restored(zktest::Restore(high, StoredForm::kFile));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(Rows(*static_cast<GHuewiseAttribute*>(restored.get())),
            (std::vector<uint8_t>{1, 3, 5, 2, 4, 6}));

  std::string other = bytes;
  // The version sits before the six words: 4 + 12 = 16 bytes from the end, low byte first.
  other[other.size() - 16] = 2;  // the version
  restored.reset(zktest::Restore(other, StoredForm::kFile));
  ASSERT_NE(restored, nullptr);
  // The stored 1 to 6 are skipped and the restored object answers zeros, not the defaults that its
  // key would give a newly constructed one.
  EXPECT_EQ(Rows(*static_cast<GHuewiseAttribute*>(restored.get())),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0}));
}

// ------------------------------------------------------------------ accessors

using Accessor = uint16_t (*)(const GConfiguration*);

// The digits in the names are position and row. The order follows Rows(), so the expected lists
// below can be written the same way; reordering one means reordering the other.
const Accessor kSettingAccessors[6] = {GetHuewiseSetting00, GetHuewiseSetting10, GetHuewiseSetting20,
                                       GetHuewiseSetting01, GetHuewiseSetting11, GetHuewiseSetting21};
// In the order of Own(), ending with the single values of rows 2 and 3.
const Accessor kEnhancedAccessors[8] = {
    GetHuewiseEnhancedValue00, GetHuewiseEnhancedValue10, GetHuewiseEnhancedValue20,
    GetHuewiseEnhancedValue01, GetHuewiseEnhancedValue11, GetHuewiseEnhancedValue21,
    GetHuewiseEnhancedValue32, GetHuewiseEnhancedValue33};

std::vector<uint16_t> Answers(const GConfiguration* config, const Accessor* accessors, size_t n) {
  std::vector<uint16_t> v;
  for (size_t i = 0; i < n; ++i) v.push_back(accessors[i](config));
  return v;
}

TEST(HuewiseAccessors, AnswersWithAndWithoutTheAttribute) {
  // 0xFFFF means that there is nothing to read. It cannot be mistaken for a stored value, since
  // those are single bytes.
  const std::vector<uint16_t> none6(6, 0xFFFF), none8(8, 0xFFFF);
  struct Case {
    const char* name;
    MPersistentObject* child;  // under key 295, or null
    std::vector<uint16_t> settings;
    std::vector<uint16_t> enhanced;
  };
  // For an enhanced attribute the setting accessors answer the inherited rows, 15 to 62, and not
  // its own values. A basic attribute has nothing for the enhanced accessors, which then answer
  // 0xFFFF.
  const Case cases[] = {
      {"none", nullptr, none6, none8},
      {"basic", new GHuewiseAttribute(295, 1, 2, 3, 4, 5, 6), {1, 3, 5, 2, 4, 6}, none8},
      {"enhanced", new GHuewiseEnhancedAttribute(295, 1, 2, 3, 4, 5, 6, 7, 8),
       {15, 21, 31, 40, 50, 62}, {1, 3, 5, 2, 4, 6, 7, 8}},
      {"another kind", new GValueAttribute(3, 295), none6, none8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GConfiguration config(198);
    // A neighbour under another key, so that even the case "none" searches a configuration that is
    // not empty.
    config.Add(new GValueAttribute(1, 294));
    if (c.child) config.Add(c.child);
    EXPECT_EQ(Answers(&config, kSettingAccessors, 6), c.settings);
    EXPECT_EQ(Answers(&config, kEnhancedAccessors, 8), c.enhanced);
  }
  EXPECT_EQ(Answers(nullptr, kSettingAccessors, 6), none6);
  EXPECT_EQ(Answers(nullptr, kEnhancedAccessors, 8), none8);
}

// The attribute is found anywhere below the configuration.
TEST(HuewiseAccessors, FindsTheAttributeInAGroup) {
  GConfiguration config(198);
  auto* group = new GConfiguration(365);
  group->Add(new GHuewiseAttribute(295, 9, 8, 7, 6, 5, 4));
  config.Add(group);
  // Setting21 is position 2 of row 1, the sixth constructor argument, hence 4.
  EXPECT_EQ(GetHuewiseSetting21(&config), 4);
}

// Builds a configuration with one list under the given key. Its entries map 40 to the number 6 and
// 42 to a string; a third entry has 43 as its key object's value, but under attribute key 5.
GCountedPtr TranslationConfiguration(uint32_t listKey) {
  GCountedPtr config(new GConfiguration(198));
  auto* list = new MAssociationList(listKey);
  list->AddAssociation(new MPersistentAssociation(new GValueAttribute(40, 0),
                                                  new GValueAttribute(6, 0), 0));
  list->AddAssociation(new MPersistentAssociation(new GValueAttribute(42, 0),
                                                  new GStringAttribute("CRD-Photo", 0), 0));
  // Key objects under another attribute key are not entries of the value.
  list->AddAssociation(new MPersistentAssociation(new GValueAttribute(43, 5),
                                                  new GValueAttribute(9, 0), 0));
  config->Add(list);
  return config;
}

TEST(TranslationAccessors, ItemValueAndString) {
  const GCountedPtr config = TranslationConfiguration(533);
  struct Case {
    int16_t setting;
    uint16_t value;
    const char* text;
  };
  // 41 has no entry, 42 holds a string and so has no number, and 40 holds a number and so has no
  // string. Unlike the Huewise accessors, these answer 0 or an empty string when nothing fits, so
  // a caller cannot tell a missing entry from a stored 0.
  const Case cases[] = {{40, 6, ""}, {41, 0, ""}, {42, 0, "CRD-Photo"}, {43, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(GetAttributeItemValue(533, config, c.setting), c.value);
    EXPECT_EQ(GetHalftoneSettingValue(config, c.setting), c.value);
    EXPECT_EQ(std::string(GetAttributeItemString(533, config, c.setting).Data()), c.text);
  }
  EXPECT_EQ(GetAttributeItemValue(534, config, 40), 0);
  EXPECT_EQ(GetAttributeItemValue(533, GCountedPtr(), 40), 0);
  EXPECT_EQ(std::string(GetAttributeItemString(533, GCountedPtr(), 42).Data()), "");

  // A list key that names something else than a list.
  GCountedPtr odd(new GConfiguration(198));
  // The attribute's own value is 6, the same number the list would give for 40, so an accessor
  // that read it without checking for a list would be caught.
  odd->Add(new GValueAttribute(6, 533));
  EXPECT_EQ(GetHalftoneSettingValue(odd, 40), 0);
}

TEST(TranslationAccessors, EachSettingReadsItsOwnList) {
  using Getter = uint16_t (*)(const GCountedPtr&, int16_t);
  const struct {
    uint32_t listKey;
    Getter getter;
  } getters[] = {{537, GetColorMapSettingValue},   {533, GetHalftoneSettingValue},
                 {543, GetNeutralGraysSettingValue}, {545, GetEdgeControlSettingValue},
                 {547, GetSRGBColorSettingValue}};
  for (const auto& g : getters) {
    SCOPED_TRACE(g.listKey);
    for (const auto& other : getters) {
      // Runs every getter against every list key. Only the matching pair gives 6, so two getters
      // with swapped keys would fail.
      EXPECT_EQ(g.getter(TranslationConfiguration(other.listKey), 40),
                other.listKey == g.listKey ? 6 : 0);
    }
  }
}

}  // namespace huewise_test
}  // namespace
