// The transcript cache: which files are transcripts, what one file accumulates, and how
// refreshes behave when files are touched, deleted, grow while read or cannot be opened.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "common/log.hpp"
#include "support/descriptors.hpp"
#include "support/temp_home.hpp"
#include "support/unprivileged.hpp"
#include "usage/transcript_cache.hpp"

namespace uvo {
namespace {

namespace fs = std::filesystem;

const std::string kUserLine = R"({"type":"user","timestamp":"2026-01-02T03:04:05Z"})"
                              "\n";

std::map<std::string, std::pair<std::string, bool>> held_files(const JsonlCache& cache,
                                                               const fs::path& projects) {
  std::map<std::string, std::pair<std::string, bool>> out;
  for (const auto& [path, file] : cache.file_stats()) {
    out[fs::path(path).lexically_relative(projects).string()] = {file.session_id, file.is_main};
  }
  return out;
}

TEST(JsonlCache, FindsMainAndSubagentTranscriptsAndNothingElse) {
  test::TempHome home;
  const fs::path projects = home.projects();
  for (const char* name :
       {"p/a.jsonl", "p/A.JSONL", "p/.jsonl", "p/x.jsonl.bak", "p/a.b.jsonl", "p/..jsonl",
        "top.jsonl", "p/sess/direct.jsonl", "p/sess/subagents/agent-1.jsonl",
        "p/sess/subagents/nested/deep.jsonl", "p/sess/deeper/subagents/far.jsonl",
        "p/sess/subagents/dir.jsonl/inner.jsonl", "p/jsonl", "q/b.jsonl"}) {
    home.write(projects / name, kUserLine);
  }
  fs::create_directories(projects / "p" / "folder.jsonl" / "subagents");
  home.write(projects / "p" / "folder.jsonl" / "subagents" / "in-folder.jsonl", kUserLine);
  fs::create_directory_symlink(projects / "q", projects / "linked-project");
  fs::create_symlink(projects / "p" / "a.jsonl", projects / "q" / "link.jsonl");
  fs::create_symlink(projects / "p" / "missing.jsonl", projects / "q" / "dangling.jsonl");

  JsonlCache cache(2);
  cache.compute();
  const std::map<std::string, std::pair<std::string, bool>> expected = {
      {"p/a.jsonl", {"a", true}},
      {"p/a.b.jsonl", {"a.b", true}},
      {"p/..jsonl", {".", true}},
      {"p/sess/subagents/agent-1.jsonl", {"agent-1", false}},
      {"p/folder.jsonl/subagents/in-folder.jsonl", {"in-folder", false}},
      {"q/b.jsonl", {"b", true}},
      {"q/link.jsonl", {"link", true}},
      {"linked-project/b.jsonl", {"b", true}},
      {"linked-project/link.jsonl", {"link", true}},
  };
  EXPECT_EQ(held_files(cache, projects), expected);
}

TEST(JsonlCache, SessionIdOfANameThatIsNotUtf8IsEmpty) {
  test::TempHome home;
  home.write(home.projects() / "p" / "bad\xff.jsonl", kUserLine);
  JsonlCache cache(1);
  EXPECT_EQ(cache.compute().totalSessions, 1u);
  ASSERT_EQ(cache.file_stats().size(), 1u);
  EXPECT_EQ(cache.file_stats().begin()->second.session_id, "");
}

SessionFileStats read_one(const test::TempHome& home, const std::string& text) {
  home.write(home.projects() / "p" / "s.jsonl", text);
  JsonlCache cache(1);
  cache.compute();
  return cache.file_stats().begin()->second;
}

TEST(JsonlCache, PromptWorkingFolderAndBranchComeFromOneUserLine) {
  test::TempHome home;
  SessionFileStats file = read_one(
      home,
      R"({"type":"user","cwd":"A","gitBranch":"a","message":{"content":[{"type":"tool_result","content":"x"}]}})"
      "\n"
      R"({"type":"user","cwd":"B","message":{"content":"the prompt"}})"
      "\n"
      R"({"type":"user","cwd":"C","gitBranch":"c","message":{"content":"later"}})"
      "\n");
  EXPECT_EQ(file.first_prompt, "the prompt");
  EXPECT_EQ(file.cwd, "B");
  EXPECT_EQ(file.git_branch, std::nullopt);
  EXPECT_EQ(file.user_count, 3u);

  file = read_one(home, R"({"type":"user","cwd":"A","gitBranch":"main"})"
                        "\n"
                        R"({"type":"assistant","cwd":"X","gitBranch":"x"})"
                        "\n"
                        R"({"type":"user","cwd":"B"})"
                        "\n");
  EXPECT_EQ(file.first_prompt, std::nullopt);
  EXPECT_EQ(file.cwd, "B");
  EXPECT_EQ(file.git_branch, std::nullopt);
}

TEST(JsonlCache, EveryReadLineMovesTheRawTimeStampRange) {
  test::TempHome home;
  const SessionFileStats file =
      read_one(home, R"({"type":"summary","timestamp":"2026-01-01T00:00:00Z"})"
                     "\n"
                     R"({"type":"user","timestamp":"2026-01-05T00:00:00+02:00"})"
                     "\n"
                     R"({"type":"user","timestamp":"not a time"})"
                     "\n"
                     R"({"type":"system","timestamp":"2026-01-09T00:00:00Z","x":1,"x":2})"
                     "\n"
                     R"({"type":"user","timestamp":"2027-01-01T00:00:00Z","message":"fails"})"
                     "\n");
  EXPECT_EQ(file.first_timestamp, "2026-01-01T00:00:00Z");
  EXPECT_EQ(file.last_timestamp, "not a time");
  EXPECT_EQ(file.user_count, 2u);
  EXPECT_EQ(file.parsed_time_count, 1u);  // only the user line that parses
  ASSERT_EQ(file.user_hours.size(), 1u);
  EXPECT_EQ(format_date(file.user_hours[0].day), "2026-01-04");
  EXPECT_EQ(file.user_hours[0].hour, 22);
}

TEST(JsonlCache, AnEmptyTranscriptIsAMainSessionWithNothingElse) {
  test::TempHome home;
  const SessionFileStats file = read_one(home, "");
  SessionFileStats expected;
  expected.session_id = "s";
  expected.is_main = true;
  EXPECT_EQ(file, expected);
}

TEST(JsonlCache, BrokenLinesAreSkippedAndReadingGoesOn) {
  test::TempHome home;
  const SessionFileStats file = read_one(home,
                                         "\xEF\xBB\xBF"
                                         R"({"type":"user"})"
                                         "\n"
                                         "\n\r\n"
                                         "{\"type\":\"user\",\"cwd\":\"\xc3\x28\"}\n"
                                         R"({"type":"user"} trailing)"
                                         "\n"
                                         R"({"type":"assistant","requestId":"r","requestId":"r"})"
                                         "\r\n"
                                         R"({"type":"user"})"
                                         "\r\n"
                                         R"({"type":"user"})");
  EXPECT_EQ(file.user_count, 2u);
  EXPECT_EQ(file.request_count, 0u);
}

TEST(JsonlCache, RereadsOnlyChangedFilesAndDropsDeletedOnes) {
  test::TempHome home;
  const fs::path a = home.write(home.projects() / "p" / "a.jsonl", kUserLine + kUserLine);
  home.write(home.projects() / "p" / "b.jsonl", kUserLine);
  JsonlCache cache(2);
  std::vector<std::string> read;
  cache.set_before_read_hook(
      [&](const std::string& path) { read.push_back(fs::path(path).filename()); });

  EXPECT_TRUE(cache.update());
  EXPECT_EQ(read.size(), 2u);
  EXPECT_EQ(cache.stats().totalMessages, 3u);

  read.clear();
  EXPECT_FALSE(cache.update());
  EXPECT_TRUE(read.empty());

  // Touched: a new last-write time with the same size is read again, with the same result.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
  EXPECT_TRUE(cache.update());
  EXPECT_EQ(read, std::vector<std::string>{"a.jsonl"});
  EXPECT_EQ(cache.stats().totalMessages, 3u);

  read.clear();
  fs::remove(a);
  EXPECT_TRUE(cache.update());
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(cache.stats().totalMessages, 1u);
  EXPECT_EQ(cache.stats().totalSessions, 1u);

  fs::remove_all(home.path() / ".claude");
  EXPECT_TRUE(cache.update());
  EXPECT_EQ(cache.stats().totalSessions, 0u);
  EXPECT_EQ(cache.stats().version, 1u);
  EXPECT_TRUE(cache.stats().dailyActivity.empty());
}

// A file is read up to the size the scan saw, so a writer that keeps appending cannot keep the
// refresh busy; what it appended is read at the next refresh.
TEST(JsonlCache, AFileThatGrowsWhileReadIsReadAgainNextTime) {
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += kUserLine;
  for (const auto& [threads, stretch] : {std::pair(1u, JsonlCache::kStretchBytes), {4u, 100u}}) {
    SCOPED_TRACE(stretch);
    test::TempHome home;
    const fs::path a = home.write(home.projects() / "p" / "a.jsonl", lines);
    JsonlCache cache(threads, stretch);
    int reads = 0;
    cache.set_before_read_hook([&](const std::string&) {
      if (++reads == 1) std::ofstream(a, std::ios::app) << kUserLine << kUserLine;
    });
    cache.update();
    EXPECT_EQ(cache.stats().totalMessages, 40u);
    EXPECT_TRUE(cache.update());  // the size noted before the read no longer matches
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(cache.stats().totalMessages, 42u);
    EXPECT_FALSE(cache.update());
    EXPECT_EQ(reads, 2);
  }
}

// A changed transcript that cannot be read at its refresh (renamed away between its listing and
// its opening, a pipe in its place, closed to the user) used to count for nothing until it
// changed again, lowering the totals: the points update then credited it again in full.
TEST(JsonlCache, AKnownFileThatCannotBeReadKeepsCountingAndIsTriedAgain) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> spoil, mend;
  } cases[] = {
      {"renamed away", [](const fs::path& a) { fs::rename(a, a.string() + ".away"); },
       [](const fs::path& a) { fs::rename(a.string() + ".away", a); }},
      {"a pipe in its place",
       [](const fs::path& a) {
         fs::rename(a, a.string() + ".away");
         ASSERT_EQ(::mkfifo(a.c_str(), 0600), 0);
       },
       [](const fs::path& a) {
         fs::remove(a);
         fs::rename(a.string() + ".away", a);
       }},
      {"closed to the user", [](const fs::path& a) { fs::permissions(a, fs::perms::none); },
       [](const fs::path& a) {
         fs::permissions(a, fs::perms::owner_read | fs::perms::owner_write);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    const fs::path a = home.write(home.projects() / "p" / "a.jsonl", kUserLine);
    home.write(home.projects() / "p" / "b.jsonl", kUserLine);
    const test::WithoutPermissionOverride as_a_user;
    JsonlCache cache(1);
    cache.update();
    EXPECT_EQ(cache.stats().totalMessages, 2u);

    home.write(a, kUserLine + kUserLine);
    cache.set_before_read_hook([&](const std::string& path) {
      if (path == a.string()) c.spoil(a);
    });
    EXPECT_FALSE(cache.update());
    EXPECT_EQ(cache.stats().totalSessions, 2u);
    EXPECT_EQ(cache.stats().totalMessages, 2u);
    EXPECT_EQ(cache.recent_sessions(50).size(), 2u);
    EXPECT_TRUE(cache.complete());

    // Back as it was, without a change: read now.
    cache.set_before_read_hook(nullptr);
    c.mend(a);
    EXPECT_TRUE(cache.update());
    EXPECT_EQ(cache.stats().totalMessages, 3u);
    EXPECT_FALSE(cache.update());
  }
}

// A pipe put in place of a transcript between the listing and the reading used to hold the
// reading (and with it the metrics lock) until some writer opened it.
TEST(JsonlCache, APipeInPlaceOfATranscriptIsNotWaitedFor) {
  test::TempHome home;
  const fs::path a = home.write(home.projects() / "p" / "a.jsonl", kUserLine);
  home.write(home.projects() / "p" / "b.jsonl", kUserLine);
  JsonlCache cache(2);
  cache.set_before_read_hook([&](const std::string& path) {
    if (path != a.string()) return;
    fs::remove(a);
    ASSERT_EQ(::mkfifo(a.c_str(), 0600), 0);
  });
  EXPECT_TRUE(cache.update());
  EXPECT_EQ(cache.stats().totalSessions, 1u);
  EXPECT_FALSE(cache.file_stats().at(a.string()).is_main);
}

// Folders and files that are there but cannot be listed or read for a while. What a refresh read
// of them before keeps counting (failing listings used to drop it, so that the points update
// lowered its counted values and credited the whole history again once they could be read); a
// file truly gone still drops out. What no refresh could read yet holds the record incomplete,
// for a while only.
TEST(JsonlCache, WhatCannotBeReadForAWhileKeepsCountingAndIsWaitedForAWhile) {
  const struct {
    const char* name;
    const char* closed;  // below the projects folder
    fs::perms perms;
    std::uint64_t messages_while_closed;  // read before: a 1, agent 1, b 1; then a grew, b went
  } cases[] = {
      {"the projects folder", "", fs::perms::none, 3},
      {"a project folder", "p", fs::perms::none, 2},
      {"a project folder that cannot be searched", "p", fs::perms::owner_read, 2},
      {"a subagents folder", "p/s/subagents", fs::perms::none, 3},
      {"a transcript", "p/a.jsonl", fs::perms::none, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    const fs::path a = home.write(home.projects() / "p" / "a.jsonl", kUserLine);
    home.write(home.projects() / "p" / "s" / "subagents" / "agent.jsonl", kUserLine);
    const fs::path b = home.write(home.projects() / "q" / "b.jsonl", kUserLine);
    const fs::path closed = home.projects() / c.closed;
    const fs::perms open_perms = fs::status(closed).permissions();
    const test::WithoutPermissionOverride as_a_user;
    auto now = std::chrono::steady_clock::time_point{};

    JsonlCache cache(1);
    cache.update();
    ASSERT_EQ(cache.stats().totalMessages, 3u);
    home.write(a, kUserLine + kUserLine);
    fs::remove(b);
    fs::permissions(closed, c.perms);
    cache.update();
    EXPECT_EQ(cache.stats().totalMessages, c.messages_while_closed);
    EXPECT_TRUE(cache.complete()) << "everything there was read before";
    fs::permissions(closed, open_perms);
    cache.update();
    EXPECT_EQ(cache.stats().totalMessages, 3u);

    // A run that starts while it is closed.
    fs::permissions(closed, c.perms);
    JsonlCache fresh(1);
    fresh.set_clock([&] { return now; });
    testing::internal::CaptureStdout();
    fresh.update();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[WARN] [jsonl] cannot read " + closed.string()), std::string::npos) << out;
    EXPECT_FALSE(fresh.complete());
    now += JsonlCache::kUnreadableWait - std::chrono::seconds(1);
    fresh.update();
    EXPECT_FALSE(fresh.complete());
    fs::permissions(closed, open_perms);
    fresh.update();
    EXPECT_TRUE(fresh.complete());
    EXPECT_EQ(fresh.stats().totalMessages, 3u);

    // One that stays closed holds nothing back for long.
    fs::permissions(closed, c.perms);
    JsonlCache closed_for_good(1);
    closed_for_good.set_clock([&] { return now; });
    closed_for_good.update();
    EXPECT_FALSE(closed_for_good.complete());
    now += JsonlCache::kUnreadableWait;
    closed_for_good.update();
    EXPECT_TRUE(closed_for_good.complete());
    fs::permissions(closed, open_perms);
  }
}

// Many large files, read in stretches: all of them used to be opened before the first was read.
void write_large_files(const test::TempHome& home, int count) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += kUserLine;
  for (int i = 0; i < count; ++i)
    home.write(home.projects() / "p" / ("s" + std::to_string(i) + ".jsonl"), text);
}

TEST(JsonlCache, FewDescriptorsStillGiveTheRightTotals) {
  test::TempHome home;
  write_large_files(home, 150);
  const StatsCache expected = JsonlCache(4, 1024).compute();
  EXPECT_EQ(expected.totalMessages, 15'000u);
  const test::FileLimit limit(64);
  JsonlCache cache(4, 1024);
  EXPECT_EQ(cache.compute(), expected);
}

TEST(JsonlCache, AFileThatFindsNoDescriptorIsReadAtTheNextRefresh) {
  test::TempHome home;
  write_large_files(home, 3);
  // One thread: the sanitizers' own checks in thread hand-offs need descriptors as well.
  JsonlCache cache(1, 1024);
  test::DescriptorHog hog;
  // After the listing every descriptor is taken, as by a program that leaks them.
  cache.set_before_read_hook([&](const std::string&) { hog.take_all(); });
  {
    const test::FileLimit limit(64);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(cache.update());
    hog.release();
    EXPECT_FALSE(cache.update());
    hog.release();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string warning =
        "[WARN] [jsonl] too many open files: what could not be read is read at the next refresh";
    EXPECT_NE(out.find(warning), std::string::npos) << out;
    EXPECT_EQ(out.find(warning), out.rfind(warning)) << "logged once";
    EXPECT_TRUE(cache.file_stats().empty());
  }
  cache.set_before_read_hook(nullptr);
  EXPECT_TRUE(cache.update());
  EXPECT_EQ(cache.stats().totalSessions, 3u);
  EXPECT_EQ(cache.stats().totalMessages, 300u);

  // Without descriptors for the listing, the files held are not taken for deleted.
  write_large_files(home, 4);
  {
    const test::FileLimit limit(64);
    hog.take_all();
    EXPECT_FALSE(cache.update());
    hog.release();
  }
  EXPECT_EQ(cache.stats().totalMessages, 300u);
  EXPECT_TRUE(cache.update());
  EXPECT_EQ(cache.stats().totalMessages, 400u);
}

// Whether the record can stand for the user's totals while descriptors run short: files read
// earlier keep counting, files never read are missing until read or gone.
TEST(JsonlCache, IsCompleteOnlyWhenNoFoundFileIsLeftUnread) {
  test::TempHome home;
  const fs::path a = home.write(home.projects() / "p" / "a.jsonl", kUserLine);
  JsonlCache cache(1);
  test::DescriptorHog hog;
  bool short_of_descriptors = false;
  cache.set_before_read_hook([&](const std::string&) {
    if (short_of_descriptors) hog.take_all();
  });
  // `listing_too`: not even the projects folder can be opened.
  const auto update_short_of_descriptors = [&](bool listing_too) {
    const test::FileLimit limit(64);
    if (listing_too) hog.take_all();
    short_of_descriptors = true;
    cache.update();
    short_of_descriptors = false;
    hog.release();
  };

  update_short_of_descriptors(true);
  EXPECT_FALSE(cache.complete()) << "nothing could be listed yet";
  cache.update();
  EXPECT_TRUE(cache.complete());
  EXPECT_EQ(cache.stats().totalMessages, 1u);

  home.write(a.lexically_relative(home.path()), kUserLine + kUserLine);
  const fs::path b = home.write(home.projects() / "p" / "b.jsonl", kUserLine);
  update_short_of_descriptors(false);
  EXPECT_FALSE(cache.complete()) << "b was never read";
  EXPECT_EQ(cache.stats().totalMessages, 1u) << "a as read before";
  update_short_of_descriptors(true);
  EXPECT_FALSE(cache.complete()) << "an unlisted folder still holds b";

  fs::remove(b);
  update_short_of_descriptors(false);
  EXPECT_TRUE(cache.complete()) << "b is gone; a still counts as read before";
  EXPECT_EQ(cache.stats().totalMessages, 1u);
  cache.update();
  EXPECT_TRUE(cache.complete());
  EXPECT_EQ(cache.stats().totalMessages, 2u);
}

// Address-space limits and a sanitizer's shadow memory do not mix.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// A file that needs more memory than there is ends its reading, as a read error does: the lines
// read until then count, the other files are read, and the refresh does not fail (which used to
// stop the statistics for the rest of the run).
TEST(JsonlCache, AFileTooLargeForTheMemoryEndsItsReadingNotTheRefresh) {
  if (kSanitized) GTEST_SKIP() << "needs an address-space limit";
  test::TempHome home;
  const auto small = home.write(home.projects() / "p" / "small.jsonl", kUserLine);
  const auto large = home.write(
      home.projects() / "p" / "large.jsonl",
      kUserLine + R"({"type":"user","x":")" + std::string(12 << 20, 'x') + "\"}\n" + kUserLine);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Room for a few megabytes more than the process maps now: not for the long line.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (6 << 20);
    const rlimit address_space{limit, limit};
    if (::setrlimit(RLIMIT_AS, &address_space) != 0) _exit(10);
    JsonlCache cache(1);
    try {
      cache.update();
    } catch (...) {
      _exit(11);
    }
    const auto& files = cache.file_stats();
    if (files.at(small.string()).user_count != 1) _exit(12);
    if (files.at(large.string()).user_count != 1 || !files.at(large.string()).is_main) _exit(13);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

TEST(JsonlCache, LongLinesAcrossBuffersAndStretchesReadTheSame) {
  test::TempHome home;
  std::string text;
  for (int i = 0; i < 40; ++i) {
    const std::size_t filler = i % 7 == 0 ? (3u << 20) + 17 : 100u * static_cast<std::size_t>(i);
    text += R"({"type":"user","timestamp":"2026-01-02T03:04:05Z","toolUseResult":")" +
            std::string(filler, 'x') + R"(","message":{"content":"p)" + std::to_string(i) +
            R"("}})" + (i % 3 ? "\n" : "\r\n");
    text += R"({"type":"assistant","requestId":"r)" + std::to_string(i % 5) +
            R"(","message":{"model":"m","usage":{"output_tokens":)" + std::to_string(i) + "}}}\n";
  }
  home.write(home.projects() / "p" / "big.jsonl", text);
  JsonlCache whole(1);
  JsonlCache stretches(4, 1 << 20);
  const StatsCache expected = whole.compute();
  EXPECT_EQ(expected.totalMessages, 45u);
  EXPECT_EQ(expected.modelUsage.at("m").outputTokens, 35u + 36 + 37 + 38 + 39);
  EXPECT_EQ(stretches.compute(), expected);
  EXPECT_EQ(stretches.file_stats(), whole.file_stats());
  EXPECT_EQ(stretches.file_stats().begin()->second.first_prompt, "p0");
}

// Found by fuzzing: the per-file result listed its models in the order the requests happened to
// be stored, so a file read in stretches gave a differently ordered (though equivalent) result.
TEST(JsonlCache, StretchedReadingGivesAnIdenticalFileResult) {
  test::TempHome home;
  std::string text;
  const char* models[] = {"zeta", "alpha", "mid"};
  for (int i = 0; i < 30; ++i) {
    text += R"({"type":"assistant","timestamp":"2026-01-0)" + std::to_string(i % 3 + 1) +
            R"(T00:00:00Z","requestId":"r)" + std::to_string(i) + R"(","message":{"model":")" +
            models[i % 3] +
            R"(","usage":{"input_tokens":1}}})"
            "\n";
  }
  home.write(home.projects() / "p" / "s.jsonl", text);
  JsonlCache whole(1);
  whole.update();
  for (std::uint64_t stretch : {64u, 300u, 700u, 1000u}) {
    JsonlCache stretches(1, stretch);
    stretches.update();
    EXPECT_EQ(stretches.file_stats(), whole.file_stats()) << stretch;
  }
}

// Each request names a model of its own, or one named before in another stretch of the file.
TEST(JsonlCache, ManyModelsInOneFileEachGetTheirOwnTotals) {
  test::TempHome home;
  constexpr int kModels = 3000;
  std::string text;
  std::map<std::string, ModelUsage> expected;
  for (int i = 0; i < 2 * kModels; ++i) {
    const std::string model = "m" + std::to_string(i * 7 % kModels);
    text += R"({"type":"assistant","timestamp":"2026-01-02T00:00:00Z","requestId":"r)" +
            std::to_string(i) + R"(","message":{"model":")" + model +
            R"(","usage":{"input_tokens":)" + std::to_string(i) + "}}}\n";
    expected[model].inputTokens += static_cast<std::uint64_t>(i);
  }
  home.write(home.projects() / "p" / "s.jsonl", text);
  for (const auto& [threads, stretch] : {std::pair(1u, JsonlCache::kStretchBytes), {4u, 5000u}}) {
    SCOPED_TRACE(stretch);
    JsonlCache cache(threads, stretch);
    EXPECT_EQ(cache.compute().modelUsage, expected);
  }
}

TEST(JsonlCache, LogsEachFileItReadsOnlyAtDebugLevel) {
  test::TempHome home;
  const fs::path a = home.write(home.projects() / "p" / "a.jsonl", kUserLine);
  testing::internal::CaptureStdout();
  JsonlCache(1).update();
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("[jsonl]"), std::string::npos);

  log::set_max_level(log::Level::Debug);
  testing::internal::CaptureStdout();
  JsonlCache(1).update();
  const std::string out = testing::internal::GetCapturedStdout();
  log::set_max_level(log::Level::Info);
  EXPECT_NE(out.find("[uvo_desktop::stats::jsonl][DEBUG] [jsonl] parsing " + a.string()),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace uvo
