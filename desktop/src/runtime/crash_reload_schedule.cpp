#include "runtime/crash_reload_schedule.hpp"

#include <algorithm>

namespace uvo::runtime {

std::chrono::milliseconds CrashReloadSchedule::wait_after_end(Clock::time_point now) {
  const bool calm = !last_reload_ || now - *last_reload_ >= kCalmPeriod;
  ends_in_a_row_ = calm ? 0 : std::min(ends_in_a_row_ + 1, 32);
  std::chrono::milliseconds wait{0};
  if (ends_in_a_row_ > 0) {
    // 1 s doubled per end in a row; the shift stops well before it could overflow.
    const int doublings = std::min(ends_in_a_row_ - 1, 16);
    wait = std::min(std::chrono::milliseconds(1000LL << doublings), kLongestWait);
  }
  last_reload_ = now + wait;
  return wait;
}

}  // namespace uvo::runtime
