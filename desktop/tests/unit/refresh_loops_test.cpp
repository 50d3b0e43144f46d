#include "refresh/refresh_loops.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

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

// Runs transcript_watch_loop on a thread with a short settle time and counts recomputes.
class WatchLoop {
 public:
  explicit WatchLoop(std::optional<std::filesystem::path> claude_dir)
      : thread_([this, claude_dir](std::stop_token stop) {
          transcript_watch_loop([this] { ++recomputes; }, claude_dir, RefreshTiming{60s, 300ms},
                                stop);
          finished = true;
        }) {
    std::this_thread::sleep_for(200ms);  // let the watch arm
  }
  // Waits until the count stops changing for longer than one settle period.
  int settled_count() {
    int last = -1;
    for (int i = 0; i < 50 && last != recomputes; ++i) {
      last = recomputes;
      std::this_thread::sleep_for(700ms);
    }
    return recomputes;
  }
  std::atomic<int> recomputes{0};
  std::atomic<bool> finished{false};

 private:
  std::jthread thread_;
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
  std::this_thread::sleep_for(100ms);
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

TEST(PeriodicRefreshLoop, SleepsFirstThenRecomputesEachPeriod) {
  std::atomic<int> recomputes{0};
  {
    std::jthread timer([&](std::stop_token stop) {
      periodic_refresh_loop([&] { ++recomputes; }, RefreshTiming{150ms, 0ms}, stop);
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recomputes, 0);
    std::this_thread::sleep_for(400ms);
  }
  EXPECT_GE(recomputes, 2);
  EXPECT_LE(recomputes, 4);
}

TEST(PeriodicRefreshLoop, AFailingRecomputeDoesNotEndTheLoop) {
  std::atomic<int> calls{0};
  testing::internal::CaptureStdout();
  {
    std::jthread timer([&](std::stop_token stop) {
      periodic_refresh_loop(
          [&] {
            ++calls;
            throw std::runtime_error("boom");
          },
          RefreshTiming{50ms, 0ms}, stop);
    });
    std::this_thread::sleep_for(300ms);
  }
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_GE(calls, 2);
  EXPECT_NE(output.find("[stats-watcher] recompute failed: boom"), std::string::npos);
}

}  // namespace
}  // namespace uvo
