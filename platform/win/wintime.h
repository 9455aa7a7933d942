// Clock and time zone from the C library: the local calendar time with its
// offset from universal time (daylight saving included), and the universal
// calendar time of the same instant, its date carried across midnight.
#pragma once

#include <cstdint>
#include <ctime>

namespace zkwin {

// Seconds since 1970-01-01 00:00 UTC: the clock a test set, else
// SOURCE_DATE_EPOCH when it holds a decimal number (so that a job can be
// made again byte for byte), else the system clock. -1 when the time is
// unavailable.
int64_t CurrentTime();
// A replacement clock for tests; null restores the system clock.
void SetClockForTests(int64_t (*clock)());

struct ZoneTime {
  std::tm local{};
  std::tm universal{};
  int32_t offsetMinutes = 0;  // local minus universal time
};

// Breaks the instant down in the process's time zone (TZ). False when the
// C library cannot represent it.
bool BreakDownTime(int64_t seconds, ZoneTime& out);

}  // namespace zkwin
