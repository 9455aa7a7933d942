#include "platform/win/wintime.h"

#include <atomic>

namespace zkwin {

namespace {
std::atomic<int64_t (*)()> testClock{nullptr};
}

int64_t CurrentTime() {
  if (auto clock = testClock.load()) return clock();
  const std::time_t now = std::time(nullptr);
  return now == static_cast<std::time_t>(-1) ? -1 : static_cast<int64_t>(now);
}

void SetClockForTests(int64_t (*clock)()) { testClock.store(clock); }

bool BreakDownTime(int64_t seconds, ZoneTime& out) {
  if (seconds < 0) return false;
  const std::time_t t = static_cast<std::time_t>(seconds);
  out = ZoneTime{};
  if (!localtime_r(&t, &out.local) || !gmtime_r(&t, &out.universal)) return false;
  out.offsetMinutes = static_cast<int32_t>(out.local.tm_gmtoff / 60);
  return true;
}

}  // namespace zkwin
