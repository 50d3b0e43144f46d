/*
 * Doubles the wait on each quick end, keeps it between one second and a minute, and resets it to
 * zero after a calm minute.
 */
#include "runtime/crash_reload_schedule.hpp"

#include <algorithm>

namespace uvo::runtime {

std::chrono::milliseconds CrashReloadSchedule::wait_after_end(Clock::time_point now) {
  const bool calm = !last_reload_ || now - *last_reload_ >= kCalmPeriod;
  wait_ = calm ? std::chrono::milliseconds(0) : std::clamp(2 * wait_, kFirstWait, kLongestWait);
  last_reload_ = now + wait_;
  return wait_;
}

}  // namespace uvo::runtime
