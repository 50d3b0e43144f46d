// When to load a page again after its web process ended.
//
// A page that ends once is loaded again at once. One that keeps ending (a broken graphics
// driver, a page that runs out of memory) waits longer each time, 1 s, 2 s, 4 s … up to a
// minute, instead of restarting a web process several times a second for ever; a page that
// stayed up for a minute after its last reload starts again from no wait.
#pragma once

#include <chrono>
#include <optional>

namespace uvo::runtime {

class CrashReloadSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstWait{1'000};
  static constexpr std::chrono::milliseconds kLongestWait{60'000};
  static constexpr std::chrono::milliseconds kCalmPeriod{60'000};

  // The wait before the reload that answers an end of the web process at `now`.
  std::chrono::milliseconds wait_after_end(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_reload_;
  std::chrono::milliseconds wait_{0};  // before the last reload
};

}  // namespace uvo::runtime
