// A refresh clock that only moves when the test moves it, so a loop's periods and settle times
// pass in an instant and in a known order, however loaded the machine is.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>
#include <vector>

#include "refresh/refresh_loops.hpp"

namespace uvo::test {

// How long a test waits for a thread to reach a point it must reach; only a fault runs into it.
inline constexpr std::chrono::seconds kStepTimeout{60};

class ManualClock final : public RefreshClock {
 public:
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
    std::unique_lock<std::mutex> hold(mutex_);
    const std::chrono::milliseconds deadline = now_ + duration;
    requested_.push_back(duration);
    const auto sleeper = sleepers_.insert(deadline);
    changed_.notify_all();
    changed_.wait(hold, stop, [&] { return now_ >= deadline; });
    if (now_ < deadline) sleepers_.erase(sleeper);  // stopped early; `advance` did not wake it
    return !stop.stop_requested();
  }

  // Moves the time on and wakes every sleeper that is due.
  void advance(std::chrono::milliseconds step) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      now_ += step;
      sleepers_.erase(sleepers_.begin(), sleepers_.upper_bound(now_));
    }
    changed_.notify_all();
  }

  // Waits until some thread sleeps on this clock; false when none does within kStepTimeout.
  bool await_sleeper() {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, kStepTimeout, [this] { return !sleepers_.empty(); });
  }

  // Every duration asked for so far, in order.
  std::vector<std::chrono::milliseconds> requested() {
    std::lock_guard<std::mutex> hold(mutex_);
    return requested_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::chrono::milliseconds now_{0};
  std::multiset<std::chrono::milliseconds> sleepers_;  // deadlines of the threads still asleep
  std::vector<std::chrono::milliseconds> requested_;
};

}  // namespace uvo::test
