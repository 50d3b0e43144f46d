#include "refresh/refresh_loops.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "support/descriptors.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_home.hpp"

namespace uvo {
namespace {

using namespace std::chrono_literals;

TEST(TranscriptEventFilter, MatchesTranscriptNamesExactly) {
  struct Case {
    std::vector<std::filesystem::path> paths;
    bool sends;
  };
  const Case cases[] = {
      {{"/h/.claude/projects/p/a.jsonl"}, true},
      {{"/h/.claude/projects/p/.jsonl"}, true},
      {{"/h/.claude/sessions-index.json"}, true},
      {{"/h/.claude/x/y/sessions-index.json"}, true},
      {{"/h/.claude/projects/p/a.JSONL"}, false},
      {{"/h/.claude/projects/p/a.jsonl.tmp"}, false},
      {{"/h/.claude/Sessions-Index.json"}, false},
      {{"/h/.claude/settings.json"}, false},
      {{"/h/.claude/projects/p/"}, false},
      {{"/h/.claude/projects/p/\xff.jsonl"}, false},  // not UTF-8
      {{"/h/.claude/notes.txt", "/h/.claude/p/b.jsonl"}, true},
      {{}, false},
  };
  for (const Case& c : cases) {
    ChangeChannel channel;
    transcript_event_filter(WatchEvent{c.paths}, channel);
    EXPECT_EQ(channel.try_receive(), c.sends)
        << (c.paths.empty() ? "<none>" : c.paths.front().string());
    EXPECT_FALSE(channel.try_receive()) << "at most one message per event";
  }
}

TEST(TranscriptEventFilter, OneMessageForSeveralMatchesAndNoneForErrors) {
  ChangeChannel channel;
  transcript_event_filter(WatchEvent{{"a.jsonl", "b.jsonl", "sessions-index.json"}}, channel);
  transcript_event_filter(WatchError{"queue overflowed"}, channel);
  EXPECT_TRUE(channel.try_receive());
  EXPECT_FALSE(channel.try_receive());
}

void append(const std::filesystem::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::app);
  out << text;
}

// Runs transcript_watch_loop on a thread with a manual clock and counts recomputes. The test
// goes on in step with the loop: it waits for the "armed" signal instead of a fixed time, and
// lets the settle time pass only once every change it made has reached the filter.
class WatchLoop {
 public:
  explicit WatchLoop(std::optional<std::filesystem::path> claude_dir)
      : claude_dir_(claude_dir),
        watching_(claude_dir && std::filesystem::exists(*claude_dir)),
        thread_([this, claude_dir](std::stop_token stop) {
          WatchLoopSignals signals;
          signals.armed = [this] { note([this] { armed_ = true; }); };
          signals.event = [this](const WatchResult& result) { heard(result); };
          transcript_watch_loop(
              [this] {
                note([this] {
                  ++recomputes;
                  consumed_ = sent_;
                });
              },
              claude_dir, RefreshTiming{60s, kSettle, &clock_}, stop, signals);
          note([this] { finished = true; });
        }) {
    std::unique_lock<std::mutex> hold(mutex_);
    EXPECT_TRUE(changed_.wait_for(hold, test::kStepTimeout, [this] { return armed_ || finished; }));
  }

  // The number of recomputes once every change made so far has been recomputed.
  int settled_count() {
    for (;;) {
      fence();
      {
        std::lock_guard<std::mutex> hold(mutex_);
        if (sent_ == consumed_) return recomputes;
      }
      // A change is waiting: the loop is in (or on its way into) its settle time.
      const int before = recomputes;
      EXPECT_TRUE(clock_.await_sleeper());
      clock_.advance(kSettle);
      std::unique_lock<std::mutex> hold(mutex_);
      if (!changed_.wait_for(hold, test::kStepTimeout, [&] { return recomputes > before; })) {
        ADD_FAILURE() << "no recompute after the settle time";
        return recomputes;
      }
    }
  }

  std::atomic<int> recomputes{0};
  std::atomic<bool> finished{false};

 private:
  static constexpr std::chrono::milliseconds kSettle{2'000};

  template <class Change>
  void note(Change change) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      change();
    }
    changed_.notify_all();
  }

  // Counts the events the filter turned into a message and remembers every path heard of.
  void heard(const WatchResult& result) {
    ChangeChannel probe;
    transcript_event_filter(result, probe);
    const auto* event = std::get_if<WatchEvent>(&result);
    note([&] {
      if (probe.try_receive()) ++sent_;
      if (event) heard_.insert(heard_.end(), event->paths.begin(), event->paths.end());
    });
  }

  // Creates a file the filter ignores and waits until the watch reports it: events arrive in
  // order, so every change made before it has then passed the filter.
  void fence() {
    if (!watching_ || !armed_ || finished) return;
    const std::filesystem::path marker = *claude_dir_ / ("fence-" + std::to_string(++fences_));
    std::ofstream{marker}.close();
    std::unique_lock<std::mutex> hold(mutex_);
    EXPECT_TRUE(changed_.wait_for(
        hold, test::kStepTimeout,
        [&] { return std::find(heard_.begin(), heard_.end(), marker) != heard_.end(); }))
        << "the watch never reported " << marker;
  }

  const std::optional<std::filesystem::path> claude_dir_;
  const bool watching_;  // the folder existed at the start, so the loop watches it
  test::ManualClock clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  int sent_ = 0;      // events that sent a message
  int consumed_ = 0;  // of those, the ones taken by a recompute
  int fences_ = 0;
  std::vector<std::filesystem::path> heard_;
  std::jthread thread_;  // last: stops and joins before the members above go away
};

TEST(TranscriptWatchLoop, ABurstOfWritesGivesOneRecomputeAndNewFoldersAreWatched) {
  test::TempHome home;
  const std::filesystem::path project = home.projects() / "-work-one";
  std::filesystem::create_directories(project);
  WatchLoop loop(home.path() / ".claude");

  for (int i = 0; i < 10; ++i) append(project / "s.jsonl", "{}\n");
  EXPECT_EQ(loop.settled_count(), 1);

  append(project / "notes.md", "not a transcript\n");
  home.write(".claude/settings.json", "{}");
  EXPECT_EQ(loop.settled_count(), 1);

  // A project folder (and a nested subagents folder) created after the watch started.
  const std::filesystem::path later = home.projects() / "-work-two" / "abc" / "subagents";
  std::filesystem::create_directories(later);
  EXPECT_EQ(loop.settled_count(), 1);
  append(later / "agent.jsonl", "{}\n");
  EXPECT_EQ(loop.settled_count(), 2);

  home.write(".claude/sessions-index.json", "{}");
  EXPECT_EQ(loop.settled_count(), 3);

  std::filesystem::rename(project / "s.jsonl", project / "renamed.jsonl");
  EXPECT_EQ(loop.settled_count(), 4);
  std::filesystem::remove(project / "renamed.jsonl");
  EXPECT_EQ(loop.settled_count(), 5);
}

TEST(TranscriptWatchLoop, AFileWrittenIntoAFreshFolderRightAwayIsNotMissed) {
  test::TempHome home;
  std::filesystem::create_directories(home.projects());
  WatchLoop loop(home.path() / ".claude");
  // Folder and file in one go: the file may land before the folder's watch exists.
  home.write(".claude/projects/-fresh/s.jsonl", "{}\n");
  EXPECT_EQ(loop.settled_count(), 1);
}

TEST(TranscriptWatchLoop, WithoutTheFolderNoWatchIsArmedAndNothingIsRecomputed) {
  test::TempHome home;
  WatchLoop loop(home.path() / ".claude");
  home.write(".claude/projects/p/s.jsonl", "{}\n");  // created after start: not watched this run
  EXPECT_EQ(loop.settled_count(), 0);
  EXPECT_FALSE(loop.finished);
}

TEST(TranscriptWatchLoop, AWatchThatCannotBeArmedLogsAndEndsTheLoop) {
  test::TempHome home;
  const std::filesystem::path not_a_folder = home.write(".claude", "a file");
  testing::internal::CaptureStdout();
  WatchLoop loop(not_a_folder);
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(loop.finished);
  EXPECT_NE(
      output.find("[uvo_desktop::stats::watcher][ERROR] [stats-watcher] notify watcher failed: "),
      std::string::npos)
      << output;
}

// A chain of folders below `top` whose full path is longer than the system allows (PATH_MAX),
// built and removed one level at a time relative to its parent.
class OverLongPath {
 public:
  explicit OverLongPath(const std::filesystem::path& top) : top_(top) {
    std::filesystem::create_directories(top);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (std::size_t length = top.native().size(); length <= PATH_MAX; length += kName.size() + 1) {
      EXPECT_EQ(::mkdirat(fd, kName.c_str(), 0755), 0);
      const int next = ::openat(fd, kName.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
      ++depth_;
    }
    ::close(fd);
  }
  ~OverLongPath() {
    for (; depth_ > 0; --depth_) {
      int fd = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY);
      for (int level = 1; level < depth_; ++level) {
        const int next = ::openat(fd, kName.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
      }
      ::unlinkat(fd, kName.c_str(), AT_REMOVEDIR);
      ::close(fd);
    }
  }

 private:
  inline static const std::string kName = std::string(250, 'd');
  std::filesystem::path top_;
  int depth_ = 0;
};

TEST(TranscriptWatchLoop, AFolderThatCannotBeWatchedIsLeftOutAndTheRestIsWatched) {
  test::TempHome home;
  const std::filesystem::path project = home.projects() / "-work-one";
  std::filesystem::create_directories(project);
  const OverLongPath deep(home.path() / ".claude" / "deep");

  testing::internal::CaptureStdout();
  WatchLoop loop(home.path() / ".claude");
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(loop.finished);
  EXPECT_EQ(output.find("notify watcher failed"), std::string::npos) << output;
  const auto skipped =
      output.find("[uvo_desktop::stats::watcher][WARN] [stats-watcher] cannot watch ");
  EXPECT_NE(skipped, std::string::npos) << output;
  EXPECT_NE(output.find(": File name too long; watching the rest\n", skipped), std::string::npos);

  append(project / "s.jsonl", "{}\n");
  EXPECT_EQ(loop.settled_count(), 1);
}

// Descriptors that ran short while the watch was armed used to leave every folder below the root
// unwatched for the rest of the run: a transcript change then waited for the timer.
TEST(TreeWatch, FoldersListedShortOfDescriptorsAreWatchedOnceDescriptorsAreBack) {
  test::TempHome home;
  const std::filesystem::path claude = home.path() / ".claude";
  const std::filesystem::path project = home.projects() / "-work-one";
  std::filesystem::create_directories(project / "abc" / "subagents");
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::filesystem::path> heard;
  std::vector<WatchSkip> skips;
  TreeWatch watch(
      [&](const WatchResult& result) {
        if (const auto* event = std::get_if<WatchEvent>(&result)) {
          std::lock_guard<std::mutex> hold(mutex);
          heard.insert(heard.end(), event->paths.begin(), event->paths.end());
          changed.notify_all();
        }
      },
      [&](const WatchSkip& skip) {
        std::lock_guard<std::mutex> hold(mutex);
        skips.push_back(skip);
      });
  // The reader thread runs before descriptors run short (under the sanitizers starting a thread
  // takes descriptors too), so the folder to list again reaches a reader already waiting.
  std::filesystem::create_directories(home.path() / "elsewhere");
  EXPECT_EQ(watch.watch_recursively(home.path() / "elsewhere"), std::nullopt);
  {
    const test::FileLimit limit(64);
    test::DescriptorHog hog;
    hog.take_all();
    EXPECT_EQ(watch.watch_recursively(claude), std::nullopt);
  }
  {
    std::lock_guard<std::mutex> hold(mutex);
    ASSERT_EQ(skips.size(), 1u);
    EXPECT_EQ(skips[0].folder, claude);
    EXPECT_TRUE(skips[0].until_relisted);
  }

  for (const std::filesystem::path& file :
       {project / "s.jsonl", project / "abc" / "subagents" / "agent.jsonl"}) {
    SCOPED_TRACE(file);
    // Until the folder is watched, writes are not heard of: written again until one is.
    const auto give_up = std::chrono::steady_clock::now() + test::kStepTimeout;
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < give_up) {
      append(file, "{}\n");
      std::unique_lock<std::mutex> hold(mutex);
      seen = changed.wait_for(
          hold, 100ms, [&] { return std::find(heard.begin(), heard.end(), file) != heard.end(); });
    }
    EXPECT_TRUE(seen);
  }
}

TEST(PeriodicRefreshLoop, SleepsFirstThenRecomputesEachPeriod) {
  test::ManualClock clock;
  std::atomic<int> recomputes{0};
  {
    std::jthread timer([&](std::stop_token stop) {
      periodic_refresh_loop([&] { ++recomputes; }, RefreshTiming{150ms, 0ms, &clock}, stop);
    });
    ASSERT_TRUE(clock.await_sleeper());
    clock.advance(149ms);
    EXPECT_EQ(recomputes, 0);
    for (int period = 1; period <= 3; ++period) {
      clock.advance(period == 1 ? 1ms : 150ms);
      ASSERT_TRUE(clock.await_sleeper());  // back asleep after the recompute
      EXPECT_EQ(recomputes, period);
    }
  }
  EXPECT_GE(recomputes, 2);
  EXPECT_LE(recomputes, 4);
  EXPECT_EQ(clock.requested(), std::vector<std::chrono::milliseconds>(4, 150ms));
}

TEST(PeriodicRefreshLoop, AFailingRecomputeDoesNotEndTheLoop) {
  test::ManualClock clock;
  std::atomic<int> calls{0};
  testing::internal::CaptureStdout();
  {
    std::jthread timer([&](std::stop_token stop) {
      periodic_refresh_loop(
          [&] {
            ++calls;
            throw std::runtime_error("boom");
          },
          RefreshTiming{50ms, 0ms, &clock}, stop);
    });
    for (int period = 0; period < 3; ++period) {
      ASSERT_TRUE(clock.await_sleeper());
      clock.advance(50ms);
    }
    ASSERT_TRUE(clock.await_sleeper());
  }
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_GE(calls, 2);
  EXPECT_NE(output.find("[stats-watcher] recompute failed: boom"), std::string::npos);
}

TEST(RefreshTiming, TheProgramWaitsThirtySecondsAndSettlesForTwoOnTheSteadyClock) {
  const RefreshTiming timing;
  EXPECT_EQ(timing.period, 30s);
  EXPECT_EQ(timing.settle, 2s);
  EXPECT_EQ(timing.clock, &steady_refresh_clock());
}

TEST(RefreshTiming, TheSteadyClockSleepsAndWakesOnStop) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(steady_refresh_clock().sleep_for(20ms, {}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(steady_refresh_clock().sleep_for(std::chrono::hours(1), stopped.get_token()));
}

}  // namespace
}  // namespace uvo
