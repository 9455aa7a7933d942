#include "platform/win/wintime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win/winpath.h"
#include "support/zonescope.h"

namespace {
namespace wintime_test {

using zktest::ZoneScope;

struct ZoneCase {
  const char* zone;
  int64_t seconds;  // UTC
  int offset;
  int localDay, localHour, localMinute;
  int utcDay, utcHour, utcMinute, utcWeekday;
};

// 2024-03-01 was a Friday (weekday 5).
constexpr ZoneCase kZoneCases[] = {
    // 330 minutes east: local 00:10 on the 1st is 18:40 UTC on the 29th of February.
    {"IST-5:30", 1709232000, 330, 1, 0, 10, 29, 18, 40, 4},
    // West of UTC: local 23:30 on the 29th is 04:30 UTC on the 1st.
    {"EST5", 1709267400, -300, 29, 23, 30, 1, 4, 30, 5},
    // Daylight saving counts: central Europe in July is 120 minutes east.
    {"CET-1CEST,M3.5.0,M10.5.0/3", 1720051200, 120, 4, 2, 0, 4, 0, 0, 4},
    {"UTC0", 1709251200, 0, 1, 0, 0, 1, 0, 0, 5},
};

TEST(LocalTime, OffsetAndUniversalDateAcrossMidnight) {
  for (const ZoneCase& c : kZoneCases) {
    SCOPED_TRACE(c.zone);
    ZoneScope zone(c.zone);
    zkwin::ZoneTime t;
    ASSERT_TRUE(zkwin::BreakDownTime(c.seconds, t));
    EXPECT_EQ(t.offsetMinutes, c.offset);
    EXPECT_EQ(t.local.tm_mday, c.localDay);
    EXPECT_EQ(t.local.tm_hour, c.localHour);
    EXPECT_EQ(t.local.tm_min, c.localMinute);
    EXPECT_EQ(t.universal.tm_mday, c.utcDay);
    EXPECT_EQ(t.universal.tm_hour, c.utcHour);
    EXPECT_EQ(t.universal.tm_min, c.utcMinute);
    EXPECT_EQ(t.universal.tm_wday, c.utcWeekday);
  }
}

int64_t FixedClock() { return 1709230800; }

TEST(LocalTime, TestClockReplacesTheSystemClock) {
  zkwin::SetClockForTests(&FixedClock);
  EXPECT_EQ(zkwin::CurrentTime(), 1709230800);
  zkwin::SetClockForTests(nullptr);
  EXPECT_GT(zkwin::CurrentTime(), 1709230800);
  zkwin::ZoneTime t;
  EXPECT_FALSE(zkwin::BreakDownTime(-1, t));
}

// SOURCE_DATE_EPOCH fixes the clock when it is a decimal number of
// seconds; anything else leaves the system clock.
TEST(LocalTime, SourceDateEpochFixesTheClock) {
  struct Case {
    const char* value;
    int64_t fixed;  // -1: the system clock
  } cases[] = {{"1700000000", 1700000000}, {"0", 0},          {"", -1},
               {"17e8", -1},               {"-5", -1},        {" 1700000000", -1},
               {"99999999999999999999", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("SOURCE_DATE_EPOCH", c.value, 1);
    if (c.fixed >= 0) {
      EXPECT_EQ(zkwin::CurrentTime(), c.fixed);
    } else {
      EXPECT_GT(zkwin::CurrentTime(), 1709230800);
    }
  }
  // The clock a test set still comes first.
  setenv("SOURCE_DATE_EPOCH", "5", 1);
  zkwin::SetClockForTests(&FixedClock);
  EXPECT_EQ(zkwin::CurrentTime(), 1709230800);
  zkwin::SetClockForTests(nullptr);
  unsetenv("SOURCE_DATE_EPOCH");
}

TEST(Paths, BothSeparatorsBecomeSlashes) {
  EXPECT_EQ(zkwin::NativePath(u"C:\\dir/sub\\file.txt"), "C:/dir/sub/file.txt");
  EXPECT_EQ(zkwin::NativePath(std::string_view("/tmp\\x")), "/tmp/x");
  EXPECT_EQ(zkwin::NativePath(u""), "");
  EXPECT_EQ(zkwin::kPathSeparator, u'/');
}

}  // namespace wintime_test
}  // namespace
