/*
 * Checks a range attribute of 16-bit numbers: how the constructor orders them, how setters and
 * steps stay in bounds, and what counts as equal. The table tests build an attribute, change it
 * where the row says so, and compare minimum, maximum, step and value together. A change that
 * disturbs a neighbouring number therefore fails as well.
 */
#include "config/rangeattr.h"

#include <gtest/gtest.h>

#include <functional>

namespace {
namespace rangeattr_test {

struct Numbers {
  int16_t minimum, maximum, step, value;
  bool operator==(const Numbers&) const = default;
};

Numbers Of(const GRangeAttribute& r) {
  return {r.GetMinimum(), r.GetMaximum(), r.GetStep(), r.GetValue()};
}

TEST(GRangeAttribute, ConstructionBringsTheNumbersIntoOrder) {
  struct Case {
    Numbers given;
    Numbers kept;
  };
  // In the first row the maximum 5 lies below the minimum 10 and is raised to 10, step 0 becomes
  // 1, and the value 7 is then clamped to 10. A negative step is kept as given.
  const Case cases[] = {
      {{10, 5, 0, 7}, {10, 10, 1, 10}},
      {{1, 999, 1, 0}, {1, 999, 1, 1}},
      {{1, 999, 1, 1200}, {1, 999, 1, 999}},
      {{-5, 5, -2, 0}, {-5, 5, -2, 0}},
      {{-32768, 32767, 1, -32768}, {-32768, 32767, 1, -32768}},
  };
  for (const Case& c : cases) {
    const GRangeAttribute r(c.given.minimum, c.given.maximum, c.given.step, c.given.value, 3);
    EXPECT_EQ(Of(r), c.kept) << c.given.minimum << " " << c.given.maximum << " " << c.given.step
                             << " " << c.given.value;
  }
  const GRangeAttribute factory;
  EXPECT_EQ(Of(factory), (Numbers{0, 0, 1, 0}));
  EXPECT_EQ(factory.GetPending(), 1);
}

TEST(GRangeAttribute, SettersKeepTheRange) {
  struct Case {
    const char* name;
    Numbers start;
    std::function<void(GRangeAttribute&)> change;
    Numbers after;
  };
  // A bound set past the other one stops at it, and the value is left alone: SetMinimum(20) on 1
  // to 10 gives minimum 10 with value 5. For the big step, 30000 + 30000 is 60000, which does not
  // fit int16_t, so the sum must be clamped before it is narrowed.
  const Case cases[] = {
      {"value above", {1, 999, 1, 5}, [](auto& r) { r.SetValue(1200); }, {1, 999, 1, 999}},
      {"value below", {1, 999, 1, 5}, [](auto& r) { r.SetValue(-3); }, {1, 999, 1, 1}},
      {"increment at the top", {1, 999, 1, 999}, [](auto& r) { r.Increment(); }, {1, 999, 1, 999}},
      {"increment at 32767", {0, 32767, 1, 32767}, [](auto& r) { r.Increment(); },
       {0, 32767, 1, 32767}},
      {"a big step clamps instead of wrapping", {0, 32767, 30000, 30000},
       [](auto& r) { r.Increment(); }, {0, 32767, 30000, 32767}},
      {"decrement at -32768", {-32768, 0, 1, -32768}, [](auto& r) { r.Decrement(); },
       {-32768, 0, 1, -32768}},
      {"decrement by the step", {0, 100, 7, 50}, [](auto& r) { r.Decrement(); }, {0, 100, 7, 43}},
      {"maximum below the minimum", {1, 10, 1, 5}, [](auto& r) { r.SetMaximum(0); },
       {1, 1, 1, 5}},
      {"minimum above the maximum", {1, 10, 1, 5}, [](auto& r) { r.SetMinimum(20); },
       {10, 10, 1, 5}},
      {"step 0 is kept", {1, 10, 1, 5}, [](auto& r) { r.SetStep(0); }, {1, 10, 0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GRangeAttribute r(c.start.minimum, c.start.maximum, c.start.step, c.start.value, 1);
    c.change(r);
    EXPECT_EQ(Of(r), c.after);
  }
}

TEST(GRangeAttribute, ContainsAndEquality) {
  const GRangeAttribute r(-10, 10, 2, 0, 4);
  // Both bounds belong to the range.
  EXPECT_TRUE(r.Contains(-10));
  EXPECT_TRUE(r.Contains(10));
  EXPECT_FALSE(r.Contains(11));
  EXPECT_FALSE(r.Contains(-11));

  EXPECT_TRUE(r.IsEqualTo(&r));
  // After the equal twin, each line changes one constructor argument: value, step, the fifth one,
  // then minimum.
  EXPECT_TRUE(GRangeAttribute(-10, 10, 2, 0, 4).IsEqualTo(&r));
  EXPECT_FALSE(GRangeAttribute(-10, 10, 2, 2, 4).IsEqualTo(&r));
  EXPECT_FALSE(GRangeAttribute(-10, 10, 1, 0, 4).IsEqualTo(&r));
  EXPECT_FALSE(GRangeAttribute(-10, 10, 2, 0, 5).IsEqualTo(&r));
  EXPECT_FALSE(GRangeAttribute(-9, 10, 2, 0, 4).IsEqualTo(&r));
  for (RWClassID id : {762, 753, 751}) EXPECT_TRUE(r.IsKindOf(id)) << id;
}

}  // namespace rangeattr_test
}  // namespace
