// The two background loops of the refresh: a fixed-period timer and a watch on the transcript
// folder that turns a burst of changes into one recompute. What a recompute does is given by
// the caller (see recompute.hpp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include "refresh/tree_watch.hpp"

namespace uvo {

inline constexpr const char* kWatcherLogTarget = "uvo_desktop::stats::watcher";

// The change channel between the watcher's callback and the watch thread: unbounded, messages
// carry nothing but their arrival.
class ChangeChannel {
 public:
  void send();
  // Blocks until a message arrives (true) or `stop` is requested (false).
  bool receive(std::stop_token stop);
  // Takes one message without waiting; false when none is queued.
  bool try_receive();

 private:
  std::mutex mutex_;
  std::condition_variable_any arrived_;
  std::size_t pending_ = 0;
};

// True for a file name ending in ".jsonl" (byte for byte) or equal to "sessions-index.json";
// the name must be valid UTF-8.
bool is_transcript_file_name(const std::filesystem::path& path);

// The watcher's callback: an event with at least one transcript path sends one message;
// watcher errors and other events send nothing.
void transcript_event_filter(const WatchResult& result, ChangeChannel& channel);

// What the loops wait on between rounds. The program sleeps on the steady clock; tests step
// a clock of their own, so that no test depends on how fast a loaded machine runs.
class RefreshClock {
 public:
  virtual ~RefreshClock() = default;
  // Waits `duration`; false when `stop` was requested meanwhile.
  virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

// The real passage of time.
RefreshClock& steady_refresh_clock();

// Timing of the loops; the program uses the defaults.
struct RefreshTiming {
  std::chrono::milliseconds period{30'000};
  std::chrono::milliseconds settle{2'000};
  RefreshClock* clock = &steady_refresh_clock();
};

// What the watch loop tells whoever follows it; the program follows nothing.
struct WatchLoopSignals {
  // On the loop's thread, once the watches are in place (or there is no folder to watch),
  // before the first change is awaited.
  std::function<void()> armed;
  // On the watch's thread, after each event has been offered to the transcript filter.
  std::function<void(const WatchResult&)> event;
};

// Runs one recompute; a failure is logged and the caller goes on (the lock that was held
// carries the failed mark, so later rounds skip that step).
void run_recompute_guarded(const std::function<void()>& recompute);

// Until `stop`: sleep one period, then recompute.
void periodic_refresh_loop(const std::function<void()>& recompute, RefreshTiming timing = {},
                           std::stop_token stop = {});

// Watches `claude_dir` recursively when it is given and exists; after each transcript change
// waits the settle time, drains the channel and recomputes. Without the folder it only waits.
// A watcher that cannot be created or armed on `claude_dir` logs
// "[stats-watcher] notify watcher failed: {e}" and ends the loop; a folder below it that cannot
// be watched is left out (the first such folder is logged) and the rest is watched.
void transcript_watch_loop(const std::function<void()>& recompute,
                           const std::optional<std::filesystem::path>& claude_dir,
                           RefreshTiming timing = {}, std::stop_token stop = {},
                           const WatchLoopSignals& signals = {});

}  // namespace uvo
