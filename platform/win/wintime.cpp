/*
 * Gives the current time from the first source that answers (test clock, environment, system) and
 * breaks an instant into local and universal calendar fields.
 */
#include "platform/win/wintime.h"

#include <atomic>
#include <cstdlib>

namespace zkwin {

namespace {
std::atomic<int64_t (*)()> testClock{nullptr};

// SOURCE_DATE_EPOCH: a reproducible job's clock, whole seconds in decimal.
// Anything else there is ignored.
bool EpochFromEnvironment(int64_t& seconds) {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (!text || !*text) return false;
  int64_t value = 0;
  for (const char* c = text; *c; ++c) {
    // The bound is tested before multiplying, so the step cannot overflow: the largest value let
    // through, 922337203685477579, becomes at most 9223372036854775799, still below INT64_MAX.
    if (*c < '0' || *c > '9' || value > (INT64_MAX - 9) / 10) return false;
    value = value * 10 + (*c - '0');
  }
  seconds = value;
  return true;
}

}  // namespace

int64_t CurrentTime() {
  if (auto clock = testClock.load()) return clock();
  if (int64_t fixed = 0; EpochFromEnvironment(fixed)) return fixed;
  const std::time_t now = std::time(nullptr);
  return now == static_cast<std::time_t>(-1) ? -1 : static_cast<int64_t>(now);
}

void SetClockForTests(int64_t (*clock)()) { testClock.store(clock); }

bool BreakDownTime(int64_t seconds, ZoneTime& out) {
  if (seconds < 0) return false;
  const std::time_t t = static_cast<std::time_t>(seconds);
  out = ZoneTime{};
  if (!localtime_r(&t, &out.local) || !gmtime_r(&t, &out.universal)) return false;
  // tm_gmtoff counts seconds east of universal time: 19800 gives 330 minutes, -12600 gives -210.
  out.offsetMinutes = static_cast<int32_t>(out.local.tm_gmtoff / 60);
  return true;
}

}  // namespace zkwin
