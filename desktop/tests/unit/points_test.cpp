// PointsEngine: "state.json" forms and loading, and the points update.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "common/read_file.hpp"
#include "points/points.hpp"
#include "support/odd_files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace uvo {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempHome;

// Exact pretty text of a default PointsState, with two-space indent, an empty array kept on one
// line and no newline after the closing brace. Tests compare whole files against it whenever the
// engine should have written the zero state.
constexpr const char* kZeroStateFile =
    "{\n"
    "  \"totalPoints\": 0,\n"
    "  \"level\": 0,\n"
    "  \"currentStreak\": 0,\n"
    "  \"lastActiveDate\": null,\n"
    "  \"achievements\": [],\n"
    "  \"countedMessages\": 0,\n"
    "  \"countedSessions\": 0,\n"
    "  \"countedToolCalls\": 0,\n"
    "  \"countedOutputTokens\": 0,\n"
    "  \"countedDays\": 0\n"
    "}";

// Builds the instant from UTC calendar fields, since sys_days counts UTC days, so the TZ a test
// sets changes only how the engine reads the instant and never the instant itself.
SystemTime utc(int y, unsigned mo, unsigned d, int h, int mi) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi};
}

// Expected location of the engine's file under the temporary home; the first load test checks that
// points_state_path() agrees with it.
fs::path state_file(const TempHome& home) {
  return home.path() / ".quelmo" / "state.json";
}

std::string read_text(const fs::path& path) {
  // A missing file reads as the "<missing>" marker instead of throwing, so the EXPECT fails with
  // readable text.
  return read_whole_file(path).value_or("<missing>");
}

// The second achievement carries a quote, escaped non-ASCII bytes, a newline and a
// fractional-second stamp to exercise escaping and byte pass-through. Tests that compare exact
// text pop it first.
PointsState sample_state() {
  PointsState s;
  s.totalPoints = 12345;
  s.level = 11;
  s.currentStreak = 2;
  s.lastActiveDate = "2026-12-16";
  s.achievements = {
      {"first_steps", "First Steps", "Send your first message", "2026-12-16T10:00:00+01:00"},
      {"x\"y", "N\xc3\xa4me", "line\nbreak", "2026-12-17T10:00:00.5+01:00"}};
  s.countedMessages = 1;
  s.countedSessions = 2;
  s.countedToolCalls = 3;
  s.countedOutputTokens = 4;
  s.countedDays = 5;
  return s;
}

// ---- JSON forms ---------------------------------------------------------------------------

TEST(PointsJson, CompactFormsKeepKeyOrderAndWriteNullForAbsentDate) {
  // A default state shows the compact layout: keys in the fixed member order, an absent date
  // written as null and no achievements as [].
  EXPECT_EQ(
      to_json(PointsState{}),
      R"({"totalPoints":0,"level":0,"currentStreak":0,"lastActiveDate":null,"achievements":[],)"
      R"("countedMessages":0,"countedSessions":0,"countedToolCalls":0,"countedOutputTokens":0,"countedDays":0})");
  EXPECT_EQ(to_json(sample_state().achievements[1]),
            R"({"id":"x\"y","name":"N)"
            "\xc3\xa4"
            R"(me","description":"line\nbreak","unlockedAt":"2026-12-17T10:00:00.5+01:00"})");
  // Only the plain achievement stays, which keeps the expected compact text short.
  PointsState s = sample_state();
  s.achievements.pop_back();
  EXPECT_EQ(
      to_json(s),
      R"({"totalPoints":12345,"level":11,"currentStreak":2,"lastActiveDate":"2026-12-16",)"
      R"("achievements":[{"id":"first_steps","name":"First Steps","description":"Send your first message",)"
      R"("unlockedAt":"2026-12-16T10:00:00+01:00"}],"countedMessages":1,"countedSessions":2,)"
      R"("countedToolCalls":3,"countedOutputTokens":4,"countedDays":5})");
}

TEST(PointsJson, PrettyFormWritesAchievementsOverSixLinesAtTheDeeperIndent) {
  // With no achievements the pretty form has no nested block, so it equals kZeroStateFile exactly.
  EXPECT_EQ(PointsState{}.serialize_pretty(), kZeroStateFile);
  PointsState s = sample_state();
  s.achievements.pop_back();
  EXPECT_EQ(s.serialize_pretty(),
            "{\n"
            "  \"totalPoints\": 12345,\n"
            "  \"level\": 11,\n"
            "  \"currentStreak\": 2,\n"
            "  \"lastActiveDate\": \"2026-12-16\",\n"
            "  \"achievements\": [\n"
            "    {\n"
            "      \"id\": \"first_steps\",\n"
            "      \"name\": \"First Steps\",\n"
            "      \"description\": \"Send your first message\",\n"
            "      \"unlockedAt\": \"2026-12-16T10:00:00+01:00\"\n"
            "    }\n"
            "  ],\n"
            "  \"countedMessages\": 1,\n"
            "  \"countedSessions\": 2,\n"
            "  \"countedToolCalls\": 3,\n"
            "  \"countedOutputTokens\": 4,\n"
            "  \"countedDays\": 5\n"
            "}");
  // Round trip with both achievements, so the awkward characters must come back unchanged through
  // the pretty writer and the reader.
  const PointsState full = sample_state();
  EXPECT_EQ(PointsState::parse(full.serialize_pretty()), full);
}

// A full valid object with one member replaced (or removed when `value` is empty).
std::string state_with(const std::string& key, const std::string& value) {
  // std::map yields the members in alphabetical key order, not the writer's order, so every
  // accepted case also shows the reader does not depend on key order.
  std::map<std::string, std::string> members = {
      {"totalPoints", "7"},         {"level", "0"},
      {"currentStreak", "1"},       {"lastActiveDate", "\"2026-12-16\""},
      {"achievements", "[]"},       {"countedMessages", "2"},
      {"countedSessions", "3"},     {"countedToolCalls", "4"},
      {"countedOutputTokens", "5"}, {"countedDays", "6"}};
  // An empty value drops the key, and any other value replaces it or adds a new key such as
  // "extra". A value like `0,"level":0` splices a second member into the text, which is how the
  // repeated-key case is built.
  if (value.empty())
    members.erase(key);
  else
    members[key] = value;
  std::string text = "{";
  // text.size() > 1 is true once anything follows "{", so commas go only between members. Two
  // members give {"a":1,"b":2}.
  for (const auto& [k, v] : members) text += (text.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
  return text + "}";
}

TEST(PointsJson, ReaderAcceptsTheseFiles) {
  // 18446744073709551615 is the largest value a counter may hold; one more, 18446744073709551616,
  // is in the refused list.
  const std::string max = std::to_string(std::numeric_limits<std::uint64_t>::max());
  const std::pair<std::string, std::string> accepted[] = {
      {"no lastActiveDate", state_with("lastActiveDate", "")},
      {"null lastActiveDate", state_with("lastActiveDate", "null")},
      {"largest counter", state_with("totalPoints", max)},
      {"extra keys at any depth", state_with("extra", R"({"a":[1,{"b":null}]})")},
      {"extra numbers of any size", state_with("extra", R"([-0,18446744073709552000])")},
      {"extra key in an achievement",
       state_with("achievements",
                  R"([{"unlockedAt":"t","id":"i","more":1,"name":"n","description":"d"}])")},
      {"achievement as array", state_with("achievements", R"([["i","n","d","t"]])")},
      {"same id twice", state_with("achievements", R"([["i","n","d","t"],["i","n2","d2","t2"]])")},
      {"white space around", " \t\r\n" + state_with("level", "0") + "\n\r\t "},
      {"array form", R"([7,0,1,"2026-12-16",[],2,3,4,5,6])"},
      {"array form with null date", R"([7,0,1,null,[["i","n","d","t"]],2,3,4,5,6])"},
  };
  for (const auto& [name, text] : accepted) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW(PointsState::parse(text)) << text;
  }
  // A missing date reads the same as null: an empty optional.
  EXPECT_FALSE(PointsState::parse(state_with("lastActiveDate", "")).lastActiveDate);
  EXPECT_EQ(PointsState::parse(state_with("totalPoints", max)).totalPoints,
            std::numeric_limits<std::uint64_t>::max());
  const auto twice =
      PointsState::parse(state_with("achievements", R"([["i","n","d","t"],["i","n2","d2","t2"]])"));
  ASSERT_EQ(twice.achievements.size(), 2u);
  EXPECT_EQ(twice.achievements[1], (Achievement{"i", "n2", "d2", "t2"}));
  EXPECT_EQ(PointsState::parse(state_with("achievements", R"([["i","n\ud800","d","t"]])"))
                .achievements.at(0)
                .name,
            "n\xEF\xBF\xBD");
  // Same values in positional and object form give equal states.
  const auto positional = PointsState::parse(R"([7,0,1,"2026-12-16",[],2,3,4,5,6])");
  EXPECT_EQ(positional, PointsState::parse(state_with("level", "0")));
}

TEST(PointsJson, ReaderRefusesTheseFiles) {
  // Counters must be plain non-negative integers that fit 64 bits: a fraction, an exponent, a sign
  // (even -0, in either form), quotes or overflow all throw. So do a BOM, text after the value, a
  // second value, invalid UTF-8, a repeated key, wrong array lengths, the empty string and a bare
  // null.
  const std::pair<std::string, std::string> refused[] = {
      {"missing countedDays", state_with("countedDays", "")},
      {"counter 1.0", state_with("countedMessages", "1.0")},
      {"counter -1", state_with("countedMessages", "-1")},
      {"counter -0", state_with("countedMessages", "-0")},
      {"counter -0 in the array form", R"([-0,0,1,null,[],2,3,4,5,6])"},
      {"counter 1e2", state_with("countedMessages", "1e2")},
      {"quoted counter", state_with("countedMessages", "\"5\"")},
      {"counter above 64 bits", state_with("totalPoints", "18446744073709551616")},
      {"date as number", state_with("lastActiveDate", "20261216")},
      {"achievements as object", state_with("achievements", "{}")},
      {"achievement without unlockedAt",
       state_with("achievements", R"([{"id":"i","name":"n","description":"d"}])")},
      {"achievement array of 3", state_with("achievements", R"([["i","n","d"]])")},
      {"achievement array of 5", state_with("achievements", R"([["i","n","d","t","u"]])")},
      {"repeated key", state_with("level", "0,\"level\":0")},
      {"byte-order mark", "\xef\xbb\xbf" + state_with("level", "0")},
      {"trailing text", state_with("level", "0") + " x"},
      {"two values", state_with("level", "0") + state_with("level", "0")},
      {"not UTF-8", state_with("lastActiveDate", "\"\xff\"")},
      {"array form of 9", R"([7,0,1,null,[],2,3,4,5])"},
      {"array form of 11", R"([7,0,1,null,[],2,3,4,5,6,7])"},
      {"empty", ""},
      {"null", "null"},
  };
  for (const auto& [name, text] : refused) {
    SCOPED_TRACE(name);
    EXPECT_ANY_THROW(PointsState::parse(text)) << text;
  }
}

// ---- load and save ------------------------------------------------------------------------

TEST(PointsFile, NoFileGivesTheZeroStateAndCreatesOnlyTheFolder) {
  TempHome home;
  // With no file, load returns the default state and creates the .quelmo folder but writes no
  // file; nothing is saved until a save or an update.
  const PointsEngine engine = PointsEngine::load();
  EXPECT_EQ(engine.state, PointsState{});
  EXPECT_TRUE(fs::is_directory(home.path() / ".quelmo"));
  EXPECT_FALSE(fs::exists(state_file(home)));
  EXPECT_EQ(points_state_path(), state_file(home));
}

TEST(PointsFile, ExtraKeyLoadsAndIsDroppedByTheNextSave) {
  TempHome home;
  // The extra member is accepted on load, and since the state keeps only known members, the next
  // save writes none of it.
  home.write(".quelmo/state.json", state_with("extra", "true"));
  PointsEngine engine = PointsEngine::load();
  EXPECT_EQ(engine.state.totalPoints, 7u);
  engine.save();
  EXPECT_EQ(read_text(state_file(home)), engine.state.serialize_pretty());
  EXPECT_EQ(read_text(state_file(home)).find("extra"), std::string::npos);
  // Nothing else is left in the folder: no temporary file and no kept copy of a good file.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(home.path() / ".quelmo"), fs::directory_iterator()), 1);
}

TEST(PointsFile, UnusableFileIsKeptBesideTheNewOneAtTheFirstSave) {
  // Two kinds of unusable file: a cut-off object with a fractional counter, and a valid object
  // behind a byte-order mark.
  for (const std::string& bad :
       {std::string("{\"totalPoints\": 1.0"), "\xef\xbb\xbf" + state_with("level", "0")}) {
    TempHome home;
    home.write(".quelmo/state.json", bad);
    PointsEngine engine = PointsEngine::load();
    EXPECT_EQ(engine.state, PointsState{});
    // The zero state comes back, but the bad file stays on disk untouched until the engine next
    // writes.
    EXPECT_EQ(read_text(state_file(home)), bad) << "load must not touch the file";

    // Even empty statistics cause a save, and that first save is where the unreadable file is
    // moved aside.
    engine.update(StatsCache{}, utc(2026, 12, 17, 12, 0));
    EXPECT_EQ(read_text(state_file(home)), kZeroStateFile);
    std::vector<fs::path> kept;
    // The kept copy is found by its name prefix, since the test fixes no suffix.
    for (const auto& entry : fs::directory_iterator(home.path() / ".quelmo")) {
      if (entry.path().filename().string().starts_with("state.json.unreadable-"))
        kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_text(kept[0]), bad);

    engine.save();  // later saves keep nothing more
    // Two entries remain, the new state.json and the single kept copy, so a second save does not
    // keep another.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(home.path() / ".quelmo"), fs::directory_iterator()),
        2);
  }
}

TEST(PointsFile, ANonRegularOrHugeFileGivesTheZeroStateAndIsSetAsideWithoutBlocking) {
  const test::HangGuard guard;
  // For each kind in kOddFiles the state path is replaced by that kind of entry before loading.
  for (const test::OddFile kind : test::kOddFiles) {
    SCOPED_TRACE(test::odd_file_name(kind));
    TempHome home;
    fs::create_directories(state_file(home).parent_path());
    test::make_odd_file(state_file(home), kind);
    PointsEngine engine = PointsEngine::load();
    EXPECT_EQ(engine.state, PointsState{});
    // The save puts a regular file in place of the odd entry; symlink_status inspects the entry
    // itself, not any link target.
    engine.save();
    EXPECT_EQ(read_text(state_file(home)), kZeroStateFile);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state_file(home))));
    // The odd entry is not deleted, so the folder holds the new file plus the entry set aside.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(home.path() / ".quelmo"), fs::directory_iterator()), 2)
        << "the odd file is kept beside the new one";
  }
}

TEST(PointsFile, ALinkedFileIsReadAndWrittenThroughTheLink) {
  TempHome home;
  // The real file lives elsewhere under the home, and the state path becomes a symbolic link to
  // it.
  const fs::path real = home.write("sync/state.json", state_with("extra", "true"));
  fs::create_directories(home.path() / ".quelmo");
  fs::create_symlink(real, state_file(home));
  PointsEngine engine = PointsEngine::load();
  EXPECT_EQ(engine.state.totalPoints, 7u);
  // Saving writes through the link: the link stays a link and its target gets the new pretty text.
  engine.save();
  EXPECT_TRUE(fs::is_symlink(state_file(home)));
  EXPECT_EQ(read_text(real), engine.state.serialize_pretty());
}

// Runs `body` in a child process and returns its wait status.
template <class Body>
int run_in_child(Body body) {
  // In the child, body runs and _exit(0) ends the process without atexit handlers or stdio
  // flushing, so output buffered in the parent's copied state is not emitted twice. The parent
  // gets the raw wait status for WIFEXITED/WIFSIGNALED checks.
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(PointsFile, FailedWriteLeavesTheOldFileWhole) {
  TempHome home;
  // A full sample is saved first, so a known good file exists for the failed save to spare.
  PointsEngine engine;
  engine.state = sample_state();
  engine.save();
  const std::string before = read_text(state_file(home));

  // The child may write no more than 16 bytes to any file: the save fails part-way.
  const int status = run_in_child([] {
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG instead of killing the
    // process. A 16-byte soft and hard limit lets the save start but never finish.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    PointsEngine child = PointsEngine::load();
    child.state.totalPoints = 99999999;
    child.save();
  });
  // A clean exit with status 0 shows the failed save neither crashed the child nor threw out of
  // save.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  // The old file's text is intact after the child's failed save.
  EXPECT_EQ(read_text(state_file(home)), before);
}

TEST(PointsFile, WriterKilledMidWayNeverLeavesATornFile) {
  TempHome home;
  int files_seen = 0;
  // Each of 20 rounds kills a busy writer after a growing delay, so kills land at many different
  // points of a write.
  for (int round = 0; round < 20; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      PointsEngine engine;
      StatsCache stats;
      // The child never returns: every update saves, and the rising message count changes the
      // points, so the file is rewritten with new text each pass.
      for (std::uint64_t i = 1;; ++i) {
        stats.totalMessages = i;
        engine.update(stats, utc(2026, 12, 17, 12, 0));
      }
    }
    // Let the child get its first save out before the kill lands at varying points of a
    // later one; a slow (sanitized, loaded) machine may take a while to write at all.
    for (int waited = 0; waited < 5000 && !std::filesystem::exists(state_file(home)); ++waited) {
      // Poll once a millisecond, up to about five seconds, for the first save to appear.
      std::this_thread::sleep_for(milliseconds(1));
    }
    // Waits 1 ms in the first round and up to 20 ms in the last before the kill.
    std::this_thread::sleep_for(milliseconds(1 + round));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Anything but the kill (a crash, an exit) would mean the writer stopped on its own.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
    // A missing file is allowed and just not counted, but any file present must parse whole, with
    // no torn or mixed content.
    const auto text = read_whole_file(state_file(home));
    if (text) {
      ++files_seen;
      EXPECT_NO_THROW(PointsState::parse(*text)) << *text;
    }
  }
  // At least one round must have found a file, or the parse checks proved nothing.
  EXPECT_GT(files_seen, 0);
}

// ---- update -------------------------------------------------------------------------------

StatsCache stats_with(std::uint64_t messages, std::uint64_t sessions = 0) {
  // Only the totals are set and dailyActivity is empty, so updates with these statistics never
  // earn a streak bonus.
  StatsCache s;
  s.version = 1;
  s.totalMessages = messages;
  s.totalSessions = sessions;
  return s;
}

TEST(PointsUpdate, NoHistoryGivesNothingAndSavesTheZeroState) {
  TempHome home;
  // With TZ fixed to UTC, the engine's local date matches the test instants.
  ScopedEnv tz("TZ", "UTC");
  PointsEngine engine = PointsEngine::load();
  // Empty statistics unlock nothing and leave the default state, yet the update still writes the
  // file.
  EXPECT_TRUE(engine.update(StatsCache{}, utc(2026, 12, 17, 12, 0)).empty());
  EXPECT_EQ(engine.state, PointsState{});
  EXPECT_EQ(read_text(state_file(home)), kZeroStateFile);
}

TEST(PointsUpdate, FirstUpdateCreditsTheWholeHistoryAndUnlocksInTableOrder) {
  TempHome home;
  ScopedEnv tz("TZ", "Asia/Tokyo");
  StatsCache s = stats_with(5000, 100);
  // The last field of an activity entry is its tool-call count: 600 + 400 gives the 1000 counted
  // tool calls checked below.
  s.dailyActivity = {{"2026-12-15", 10, 1, 600}, {"2026-12-17", 10, 1, 400}};
  // Output tokens total 600000 + 400999 = 1000999. That is 1000 whole thousands, giving 5000
  // points, and the 999 left over earn nothing.
  s.modelUsage["a"] = {1, 600000, 0, 0};
  s.modelUsage["b"] = {1, 400999, 0, 0};
  // The hour after the colon is 2, before 4, which unlocks night_owl.
  s.hourCounts = {{"2026-12-17:2", 1}};
  s.longestSession = LongestSession{"s", 10, 100};
  PointsEngine engine = PointsEngine::load();
  // 03:00 UTC is 12:00 in Tokyo, so the local date 2026-12-17 matches the second activity entry.
  // The stamp carries +09:00 and the 250 microseconds as six digits.
  const auto unlocked = engine.update(s, utc(2026, 12, 17, 3, 0) + microseconds(250));

  // 2*5000 + 10*100 + 3*1000 + 50*2 + 5*1000 + streak bonus 10*1.
  EXPECT_EQ(engine.state.totalPoints, 10000u + 1000 + 3000 + 100 + 5000 + 10);
  // Level 13 because 13² · 100 = 16900 ≤ 19110 < 19600 = 14² · 100.
  EXPECT_EQ(engine.state.level, 13u);  // floor(sqrt(191.1))
  // With no earlier active date, the first active day starts the streak at 1.
  EXPECT_EQ(engine.state.currentStreak, 1u);
  EXPECT_EQ(engine.state.lastActiveDate, "2026-12-17");
  EXPECT_EQ(engine.state.countedOutputTokens, 1000999u);
  EXPECT_EQ(engine.state.countedToolCalls, 1000u);
  // Each activity entry counts as one day.
  EXPECT_EQ(engine.state.countedDays, 2u);

  const char* stamp = "2026-12-17T12:00:00.000250+09:00";
  // The list follows the engine's table order, not the order in which each threshold was passed.
  const std::vector<Achievement> expected = {
      {"first_steps", "First Steps", "Send your first message", stamp},
      {"thousand_club", "Thousand Club", "Send 1,000 messages", stamp},
      {"token_millionaire", "Token Millionaire", "Generate 1M output tokens", stamp},
      {"night_owl", "Night Owl", "Code between midnight and 4am", stamp},
      {"marathon_coder", "Marathon Coder", "Have a session with 100+ messages", stamp},
      {"tool_master", "Tool Master", "Make 1,000 tool calls", stamp},
      {"centurion", "Centurion", "Complete 100 sessions", stamp},
  };
  EXPECT_EQ(unlocked, expected);
  EXPECT_EQ(engine.state.achievements, expected);
  EXPECT_EQ(read_text(state_file(home)), engine.state.serialize_pretty());

  // Nothing new: no achievement twice, only the streak bonus again.
  EXPECT_TRUE(engine.update(s, utc(2026, 12, 17, 3, 1)).empty());
  EXPECT_EQ(engine.state.totalPoints, 19110u + 10);
  EXPECT_EQ(engine.state.achievements.size(), 7u);
}

// The gain is the change in totalPoints between an update with before and a later one with after.
struct GainCase {
  const char* name;
  StatsCache before;
  StatsCache after;
  std::uint64_t gain;
};

// Entries are dated 2020-01-01 onward, never today, so no streak bonus applies. The single-digit
// day suffix suits up to nine days, all tool calls sit on the first entry, and one model holds all
// output tokens.
StatsCache with_tools_days_tokens(std::uint64_t tools, std::size_t days,
                                  std::uint64_t output_tokens) {
  StatsCache s;
  for (std::size_t i = 0; i < days; ++i)
    s.dailyActivity.push_back({"2020-01-0" + std::to_string(i + 1), 1, 1, 0});
  if (days > 0) s.dailyActivity[0].toolCallCount = tools;
  s.modelUsage["m"] = {0, output_tokens, 0, 0};
  return s;
}

TEST(PointsUpdate, GainCreditsOnlyGrowthAndClampsShrinkage) {
  ScopedEnv tz("TZ", "UTC");
  // Per-unit credits traced: messages 3 × 2 = 6, sessions 2 × 10 = 20, tool calls 2 × 3 = 6, days
  // 2 × 50 = 100. Output tokens count by whole thousands of the difference: 999 gives 0 and 1999
  // gives 1, worth 5. A shrinking count gives 0, yet the counted values still follow it down.
  const GainCase cases[] = {
      {"messages", stats_with(10), stats_with(13), 6},
      {"sessions", stats_with(0, 1), stats_with(0, 3), 20},
      {"tool calls", with_tools_days_tokens(5, 1, 0), with_tools_days_tokens(7, 1, 0), 6},
      {"days", with_tools_days_tokens(0, 1, 0), with_tools_days_tokens(0, 3, 0), 100},
      {"999 output tokens", with_tools_days_tokens(0, 0, 1), with_tools_days_tokens(0, 0, 1000), 0},
      {"1999 output tokens", with_tools_days_tokens(0, 0, 1), with_tools_days_tokens(0, 0, 2000),
       5},
      {"messages deleted", stats_with(500), stats_with(300), 0},
      {"everything deleted", with_tools_days_tokens(9, 3, 9000), StatsCache{}, 0},
  };
  for (const GainCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    PointsEngine engine;
    // A fresh engine starts from zero counted values, so this first update credits all of before.
    engine.update(c.before, utc(2026, 12, 17, 12, 0));
    const std::uint64_t before = engine.state.totalPoints;
    engine.update(c.after, utc(2026, 12, 17, 12, 1));
    EXPECT_EQ(engine.state.totalPoints - before, c.gain);
    // The counted values equal after even when after is lower.
    EXPECT_EQ(engine.state.countedMessages, c.after.totalMessages);
    EXPECT_EQ(engine.state.countedOutputTokens, output_token_sum(c.after));
    EXPECT_EQ(engine.state.countedDays, c.after.dailyActivity.size());
  }
}

TEST(PointsUpdate, GrowthAfterDeletionIsCreditedAgain) {
  TempHome home;
  ScopedEnv tz("TZ", "UTC");
  PointsEngine engine;
  // 500 messages credit 1000 points. The drop to 300 lowers the counted value without taking
  // points, so the return to 500 credits 200 × 2 = 400 again.
  engine.update(stats_with(500), utc(2026, 12, 17, 12, 0));
  engine.update(stats_with(300), utc(2026, 12, 17, 12, 1));
  EXPECT_EQ(engine.state.countedMessages, 300u);
  engine.update(stats_with(500), utc(2026, 12, 17, 12, 2));
  EXPECT_EQ(engine.state.totalPoints, 1000u + 400u);
}

// Statistics that may lack transcripts which are there but cannot be read: the counted values
// never fall, growth of what can be read is credited from the last such statistics, and once
// everything reads again only real growth counts.
TEST(PointsUpdate, PartialStatisticsCreditGrowthOnceAndNeverLowerTheCountedValues) {
  TempHome home;
  ScopedEnv tz("TZ", "UTC");
  using Counting = PointsEngine::Counting;
  struct Step {
    std::uint64_t messages;
    Counting counting;
    std::uint64_t counted, points;  // after the step
  };
  const struct {
    const char* name;
    std::uint64_t counted_before;
    std::vector<Step> steps;
  } cases[] = {
      // 30 messages of the last run cannot be read; one is added elsewhere, then they return.
      {"closed at start, back later",
       100,
       {{70, Counting::partial, 100, 0},
        {71, Counting::partial, 101, 2},
        {71, Counting::partial, 101, 2},
        {101, Counting::follow, 101, 2},
        {103, Counting::follow, 103, 6}}},
      // Closed for good: the others' growth still counts.
      {"closed for good", 100, {{70, Counting::partial, 100, 0}, {80, Counting::partial, 110, 20}}},
      // Never counted (closed before any run read it): growth is credited at once.
      {"never counted", 70, {{75, Counting::partial, 75, 10}, {75, Counting::follow, 75, 10}}},
      // A readable transcript deleted meanwhile lowers the counted values once all reads again.
      {"deleted meanwhile",
       100,
       {{70, Counting::partial, 100, 0},
        {60, Counting::partial, 100, 0},
        {61, Counting::partial, 101, 2},
        {91, Counting::follow, 91, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PointsEngine engine;
    // Seeds a counted value as if an earlier run had counted it; points still start at 0.
    engine.state.countedMessages = c.counted_before;
    int minute = 0;
    for (const Step& step : c.steps) {
      // Traced for the first case: 70 partial keeps 100 counted. 71 partial credits the 1 message
      // grown since the last partial statistics, giving 101 and 2 points. A follow at 101 adds
      // nothing, and 103 credits the 2 messages above 101, giving 6.
      engine.update(stats_with(step.messages), utc(2026, 12, 17, 12, minute++), step.counting);
      EXPECT_EQ(engine.state.countedMessages, step.counted) << "after " << step.messages;
      EXPECT_EQ(engine.state.totalPoints, step.points) << "after " << step.messages;
    }
  }
}

TEST(PointsUpdate, LevelIsTheFloorOfTheRootOfAHundredth) {
  TempHome home;
  // Level is floor(sqrt(points / 100)): 399 gives sqrt(3.99), so 1, and 900 gives 3. The uint64
  // maximum gives about 429496729.6, so 429496729.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 0},   {99, 0},     {100, 1},
      {399, 1}, {400, 2},    {899, 2},
      {900, 3}, {10000, 10}, {std::numeric_limits<std::uint64_t>::max(), 429496729}};
  for (const auto& [points, level] : cases) {
    PointsEngine engine;
    engine.state.totalPoints = points;
    // Empty statistics add no points, so the level comes from the total set just above.
    engine.update(StatsCache{}, utc(2026, 12, 17, 12, 0));
    EXPECT_EQ(engine.state.level, level) << points;
  }
}

struct StreakCase {
  const char* name;
  const char* tz;
  SystemTime now;
  // The bonus field is the whole totalPoints after the update, since the engine starts at 0 and no
  // counter grows.
  const char* active_date;  // the UTC date of the one activity entry
  std::optional<std::string> last_active;
  std::uint64_t streak_before;
  std::uint64_t streak_after;
  std::uint64_t bonus;
  std::optional<std::string> last_active_after;
};

TEST(PointsUpdate, StreakStepAndBonus) {
  const SystemTime noon = utc(2026, 12, 17, 12, 0);
  const StreakCase cases[] = {
      {"first active day", "UTC", noon, "2026-12-17", std::nullopt, 0, 1, 10, "2026-12-17"},
      {"active yesterday", "UTC", noon, "2026-12-17", "2026-12-16", 3, 4, 40, "2026-12-17"},
      {"again today", "UTC", noon, "2026-12-17", "2026-12-17", 4, 4, 40, "2026-12-17"},
      {"a day missed", "UTC", noon, "2026-12-17", "2026-12-15", 5, 1, 10, "2026-12-17"},
      {"today not active", "UTC", noon, "2026-12-16", "2026-12-15", 5, 5, 0, "2026-12-15"},
      // 05:00 in Tokyo: the activity so far carries yesterday's UTC date.
      {"Tokyo before 09:00", "Asia/Tokyo", utc(2026, 12, 16, 20, 0), "2026-12-16", "2026-12-16", 2,
       2, 0, "2026-12-16"},
      {"Tokyo after 09:00", "Asia/Tokyo", utc(2026, 12, 17, 0, 30), "2026-12-17", "2026-12-16", 2,
       3, 30, "2026-12-17"},
      // First hour after the 23-hour day: yesterday is 28 March, so the 29th breaks the streak.
      {"after a 23-hour day", "Europe/Berlin", utc(2026, 3, 29, 22, 30), "2026-03-30", "2026-03-29",
       6, 1, 10, "2026-03-30"},
      {"an hour later", "Europe/Berlin", utc(2026, 3, 29, 23, 30), "2026-03-30", "2026-03-29", 6, 7,
       70, "2026-03-30"},
      // Last hour of the 25-hour day: 86400 s back is the same date; an update then must not grow
      // the streak again.
      {"last hour of a 25-hour day", "Europe/Berlin", utc(2026, 10, 25, 22, 30), "2026-10-25",
       "2026-10-25", 3, 3, 30, "2026-10-25"},
  };
  for (const StreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    ScopedEnv tz("TZ", c.tz);
    PointsEngine engine;
    // An unset optional here means no day has been active yet.
    engine.state.lastActiveDate = c.last_active;
    engine.state.currentStreak = c.streak_before;
    StatsCache s;
    s.dailyActivity = {{c.active_date, 0, 0, 0}};
    // Marks the one activity entry as counted already, so it earns no day credit and only the
    // streak bonus is left in the points.
    engine.state.countedDays = 1;
    // Traced for the 23-hour day: 22:30 UTC on 29 March is 00:30 on the 30th in Berlin. 86400 s
    // earlier is 23:30 on the 28th, so the 29th is not yesterday and the streak restarts at 1.
    engine.update(s, c.now);
    EXPECT_EQ(engine.state.currentStreak, c.streak_after);
    EXPECT_EQ(engine.state.totalPoints, c.bonus);
    EXPECT_EQ(engine.state.lastActiveDate, c.last_active_after);
  }
}

TEST(PointsUpdate, StreakLordUsesTheStreakAfterThisStepAndStaysWhenTheStreakFalls) {
  TempHome home;
  ScopedEnv tz("TZ", "UTC");
  PointsEngine engine;
  // A six-day streak last active yesterday, so this update steps it to 7.
  engine.state.currentStreak = 6;
  engine.state.lastActiveDate = "2026-12-16";
  StatsCache s;
  s.dailyActivity = {{"2026-12-17", 0, 0, 0}};
  const auto unlocked = engine.update(s, utc(2026, 12, 17, 12, 0));
  // Only streak_lord unlocks, since all counters are zero.
  ASSERT_EQ(unlocked.size(), 1u);
  EXPECT_EQ(unlocked[0].id, "streak_lord");
  // Three days later the streak falls back to 1, but the unlocked achievement stays in the list.
  s.dailyActivity = {{"2026-12-20", 0, 0, 0}};
  engine.update(s, utc(2026, 12, 20, 12, 0));
  EXPECT_EQ(engine.state.currentStreak, 1u);
  EXPECT_EQ(engine.state.achievements.size(), 1u);
}

TEST(PointsUpdate, NightOwlReadsTheHourAfterTheLastColon) {
  // The cases show the text after the last colon must be all digits, with at most one leading +,
  // leading zeros allowed. A value under 4 unlocks; 4294967296 is refused, and a key without a
  // colon is read whole.
  const std::pair<std::string, bool> cases[] = {
      {"2026-12-17:0", true},
      {"2026-12-17:3", true},
      {"2026-12-17:03", true},
      {"2026-12-17:+3", true},
      {"3", true},
      {"a:b:2", true},
      {"2026-12-17:000000000000000000003", true},
      {"2026-12-17:4", false},
      {"2026-12-17:23", false},
      {"2026-12-17:x", false},
      {"2026-12-17:-1", false},
      {"2026-12-17:+", false},
      {"2026-12-17:", false},
      {"2026-12-17:++1", false},
      {"2026-12-17: 1", false},
      {"2026-12-17:4294967296", false},
      {"2026-12-17:1x", false},
  };
  for (const auto& [key, unlocks] : cases) {
    TempHome home;
    PointsEngine engine;
    StatsCache s;
    // A count of 1 at the tested hour; the check after the loop shows a zero count unlocks
    // nothing.
    s.hourCounts[key] = 1;
    const auto unlocked = engine.update(s, utc(2026, 12, 17, 12, 0));
    EXPECT_EQ(!unlocked.empty() && unlocked[0].id == "night_owl", unlocks) << key;
  }
  TempHome home;
  PointsEngine engine;
  StatsCache zero_count;
  zero_count.hourCounts["2026-12-17:1"] = 0;
  EXPECT_TRUE(engine.update(zero_count, utc(2026, 12, 17, 12, 0)).empty());
}

TEST(PointsUpdate, MarathonNeedsALongestSessionOfAHundredMessages) {
  const std::pair<std::optional<LongestSession>, bool> cases[] = {
      {std::nullopt, false},
      {LongestSession{"s", 0, 99}, false},
      {LongestSession{"s", 0, 100}, true}};
  for (const auto& [longest, unlocks] : cases) {
    TempHome home;
    PointsEngine engine;
    // First_steps and thousand_club are already stored and the messages already counted, so
    // marathon_coder is the only achievement that could unlock.
    engine.state.countedMessages = 5000;
    engine.state.achievements = {{"first_steps", "", "", ""}, {"thousand_club", "", "", ""}};
    StatsCache s = stats_with(5000);
    s.longestSession = longest;
    const auto unlocked = engine.update(s, utc(2026, 12, 17, 12, 0));
    EXPECT_EQ(unlocked.size(), unlocks ? 1u : 0u);
  }
}

TEST(PointsUpdate, StoredAchievementsStayAsTheyAre) {
  TempHome home;
  ScopedEnv tz("TZ", "UTC");
  PointsEngine engine;
  // An id the engine's table does not list stays stored as it is.
  const Achievement unknown{"retired_badge", "Old", "Gone from the table",
                            "2020-01-01T00:00:00+00:00"};
  // A stored first_steps with other text is neither rewritten nor unlocked again.
  const Achievement old_first{"first_steps", "Renamed", "Other text", "2021-02-03T04:05:06+01:00"};
  engine.state.achievements = {unknown, old_first};
  // 1000 messages reach thousand_club, which is appended after the two stored entries with a
  // +00:00 stamp under TZ=UTC.
  const auto unlocked = engine.update(stats_with(1000), utc(2026, 12, 17, 12, 0));
  ASSERT_EQ(unlocked.size(), 1u);
  EXPECT_EQ(unlocked[0].id, "thousand_club");
  EXPECT_EQ(unlocked[0].unlockedAt, "2026-12-17T12:00:00+00:00");
  ASSERT_EQ(engine.state.achievements.size(), 3u);
  EXPECT_EQ(engine.state.achievements[0], unknown);
  EXPECT_EQ(engine.state.achievements[1], old_first);
  // Reloading equals the state in memory, which shows the update saved the merged list.
  EXPECT_EQ(PointsEngine::load().state, engine.state);
}

}  // namespace
}  // namespace uvo
