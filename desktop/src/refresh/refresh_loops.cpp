/*
 * Runs the two background refresh loops and the plumbing between them. The watch's callback
 * filters each event down to transcript names and sends a message that carries nothing into a
 * ChangeChannel. The watch loop blocks on that channel, sleeps the settle time, drains whatever
 * piled up, then recomputes once. The periodic loop recomputes after each sleep of the given
 * clock. Both loops run the recompute through run_recompute_guarded, so an exception is only
 * logged and the loop keeps going.
 */
#include "refresh/refresh_loops.hpp"

#include <simdjson.h>

#include <atomic>
#include <exception>
#include <memory>
#include <string>

#include "common/log.hpp"

namespace uvo {

void ChangeChannel::send() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++pending_;
  }
  // Notifying after the lock is released spares the woken receiver an immediate block on the
  // mutex.
  arrived_.notify_one();
}

bool ChangeChannel::receive(std::stop_token stop) {
  std::unique_lock<std::mutex> hold(mutex_);
  // The predicate absorbs spurious wakeups. The wait yields false only when stop is requested with
  // nothing pending, so a message that arrives together with the stop is still taken.
  if (!arrived_.wait(hold, stop, [this] { return pending_ > 0; })) return false;
  --pending_;
  return true;
}

bool ChangeChannel::try_receive() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (pending_ == 0) return false;
  --pending_;
  return true;
}

bool is_transcript_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  // A name that is not valid UTF-8 is rejected before the suffix test.
  if (!simdjson::validate_utf8(name.data(), name.size())) return false;
  return name.ends_with(".jsonl") || name == "sessions-index.json";
}

void transcript_event_filter(const WatchResult& result, ChangeChannel& channel) {
  const auto* event = std::get_if<WatchEvent>(&result);
  if (!event) return;  // watcher errors are dropped
  for (const std::filesystem::path& path : event->paths) {
    if (is_transcript_file_name(path)) {
      // One message per event, however many transcript paths it names.
      channel.send();
      return;
    }
  }
}

namespace {

class SteadyRefreshClock final : public RefreshClock {
 public:
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock<std::mutex> hold(mutex);
    // The predicate never holds, so only the timeout or the stop ends the wait. The local mutex
    // exists only because the condition variable's interface needs one.
    never.wait_for(hold, stop, duration, [] { return false; });
    // False whenever stop was requested, even if the full duration had already elapsed.
    return !stop.stop_requested();
  }
};

void log_watcher_failure(std::string_view text) {
  log::error(kWatcherLogTarget,
             std::string("[stats-watcher] notify watcher failed: ").append(text));
}

}  // namespace

RefreshClock& steady_refresh_clock() {
  static SteadyRefreshClock clock;
  return clock;
}

void run_recompute_guarded(const std::function<void()>& recompute) {
  try {
    recompute();
  } catch (const std::exception& error) {
    log::error(kWatcherLogTarget, std::string("[stats-watcher] recompute failed: ") + error.what());
  } catch (...) {
    log::error(kWatcherLogTarget, "[stats-watcher] recompute failed");
  }
}

void periodic_refresh_loop(const std::function<void()>& recompute, RefreshTiming timing,
                           std::stop_token stop) {
  while (timing.clock->sleep_for(timing.period, stop)) run_recompute_guarded(recompute);
}

void transcript_watch_loop(const std::function<void()>& recompute,
                           const std::optional<std::filesystem::path>& claude_dir,
                           RefreshTiming timing, std::stop_token stop,
                           const WatchLoopSignals& signals) {
  ChangeChannel channel;
  // Folders left out of the watch, and folders that could not be listed for want of
  // descriptors: the first of each is logged, the rest (running out of watches or descriptors
  // hits every folder after it) would only repeat it.
  std::atomic<bool> skip_logged{false};
  std::atomic<bool> relist_logged{false};
  std::unique_ptr<TreeWatch> watch;
  try {
    watch = std::make_unique<TreeWatch>(
        [&channel, &signals](const WatchResult& result) {
          transcript_event_filter(result, channel);
          if (signals.event) signals.event(result);
        },
        [&skip_logged, &relist_logged](const WatchSkip& skip) {
          if (skip.until_relisted) {
            // exchange returns the previous value, so only the first caller on any thread logs.
            if (relist_logged.exchange(true)) return;
            log::warn(kWatcherLogTarget, "[stats-watcher] cannot list " + skip.folder.string() +
                                             ": " + skip.text +
                                             "; the folders in it are watched once it can be");
            return;
          }
          if (skip_logged.exchange(true)) return;
          log::warn(kWatcherLogTarget, "[stats-watcher] cannot watch " + skip.folder.string() +
                                           ": " + skip.text + "; watching the rest");
        });
  } catch (const std::exception& error) {
    log_watcher_failure(error.what());
    return;
  }

  std::error_code ec;
  // With `ec`, a failure to check the folder counts as absence: nothing is watched and the loop
  // below just waits until stop.
  if (claude_dir && std::filesystem::exists(*claude_dir, ec)) {
    if (auto error = watch->watch_recursively(*claude_dir)) {
      watch.reset();
      log_watcher_failure(*error);
      return;
    }
  }

  if (signals.armed) signals.armed();

  while (channel.receive(stop)) {
    // A stop during the settle time ends the loop without a final recompute.
    if (!timing.clock->sleep_for(timing.settle, stop)) return;
    // Discards messages that arrived during the settle time, so three transcript writes within two
    // seconds cost one recompute instead of three.
    while (channel.try_receive()) {
    }
    run_recompute_guarded(recompute);
  }
}

}  // namespace uvo
