// The aggregate record: the counting rules over small transcript trees, and a cross-check of
// the engine (serial, parallel, files read in small stretches) against a plain model of the
// rules over a generated tree full of awkward lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>

#include "reference_stats.hpp"
#include "support/temp_home.hpp"
#include "usage/transcript_cache.hpp"

namespace uvo {
namespace {

// One JSONL user line ending in a newline; an empty ts omits "timestamp", and extra is spliced raw
// into the object.
std::string user(const std::string& ts, const std::string& extra = "") {
  return R"({"type":"user")" + (ts.empty() ? "" : R"(,"timestamp":")" + ts + "\"") + extra + "}\n";
}

// Each empty argument omits its member; message is inserted as raw JSON, so "{}" gives an empty
// message.
std::string assistant(const std::string& ts, const std::string& request,
                      const std::string& message) {
  std::string line = R"({"type":"assistant")";
  if (!ts.empty()) line += R"(,"timestamp":")" + ts + "\"";
  if (!request.empty()) line += R"(,"requestId":")" + request + "\"";
  if (!message.empty()) line += R"(,"message":)" + message;
  return line + "}\n";
}

const std::string kToolUse = R"([{"type":"tool_use","id":"t"}])";

// content is raw JSON (null by default); only input and output token counts are written.
std::string usage_message(const std::string& model, int in, int out,
                          const std::string& content = "null") {
  return R"({"model":")" + model + R"(","content":)" + content + R"(,"usage":{"input_tokens":)" +
         std::to_string(in) + R"(,"output_tokens":)" + std::to_string(out) + "}}";
}

// The home argument is not read; each call makes a new single-worker cache, so nothing carries
// over from an earlier count.
StatsCache compute(const test::TempHome&) {
  JsonlCache cache(1);
  return cache.compute();
}

TEST(Aggregate, NoTranscriptsGiveTheEmptyRecord) {
  test::TempHome home;
  EXPECT_EQ(compute(home), StatsCache{});
  home.write(".claude/projects/p/readme.txt", "x");
  EXPECT_EQ(compute(home), StatsCache{});
}

// Expects a subagent file to add its user line and its request to the message total while opening
// no session, so no longest session exists.
TEST(Aggregate, OnlySubagentsCountMessagesButNoSessions) {
  test::TempHome home;
  home.write(".claude/projects/p/s1/subagents/agent-a.jsonl",
             user("2026-01-02T03:04:05Z") + assistant("2026-01-02T03:05:00Z", "r1", "{}"));
  const StatsCache stats = compute(home);
  EXPECT_EQ(stats.totalSessions, 0u);
  EXPECT_EQ(stats.totalMessages, 2u);
  ASSERT_EQ(stats.dailyActivity.size(), 1u);
  EXPECT_EQ(stats.dailyActivity[0], (DailyActivity{"2026-01-02", 2, 0, 0}));
  EXPECT_EQ(stats.firstSessionDate, "2026-01-02");
  EXPECT_FALSE(stats.longestSession);
}

// Request r has three lines in s.jsonl; only the last one (2026-01-02, 5 in and 7 out) gives the
// message, the usage and the day's 12 tokens. The earlier lines add only tool calls on 2026-01-01,
// where t.jsonl gives the message.
TEST(Aggregate, ARequestCountsOnceByItsLastLine) {
  test::TempHome home;
  home.write(".claude/projects/p/s.jsonl",
             assistant("2026-01-01T10:00:00Z", "r", usage_message("m", 1, 1, kToolUse)) +
                 assistant("2026-01-01T11:00:00Z", "r", usage_message("m", 2, 2, kToolUse)) +
                 assistant("2026-01-02T00:10:00Z", "r", usage_message("m", 5, 7, kToolUse)));
  home.write(".claude/projects/p/t.jsonl", assistant("2026-01-01T10:00:00Z", "r", "{}"));
  const StatsCache stats = compute(home);
  EXPECT_EQ(stats.totalMessages, 2u);  // the same id in two files counts in each
  EXPECT_EQ(stats.modelUsage.at("m"), (ModelUsage{5, 7, 0, 0}));
  ASSERT_EQ(stats.dailyActivity.size(), 2u);
  EXPECT_EQ(stats.dailyActivity[0], (DailyActivity{"2026-01-01", 1, 1, 2}));
  EXPECT_EQ(stats.dailyActivity[1], (DailyActivity{"2026-01-02", 1, 1, 1}));
  ASSERT_EQ(stats.dailyModelTokens.size(), 1u);
  EXPECT_EQ(stats.dailyModelTokens[0].date, "2026-01-02");
  EXPECT_EQ(stats.dailyModelTokens[0].tokensByModel.at("m"), 12u);
  EXPECT_TRUE(stats.hourCounts.empty());
  EXPECT_FALSE(stats.firstSessionDate);
}

TEST(Aggregate, LinesWithoutRequestModelOrTimeCountByTheRules) {
  test::TempHome home;
  home.write(".claude/projects/p/s.jsonl",
             // no request id: tool calls only; no model: a message without tokens;
             // no time: dated by the first timed user line, which comes later in the file.
             assistant("2026-01-05T10:00:00Z", "", usage_message("m", 9, 9, kToolUse)) +
                 assistant("2026-01-05T10:00:00Z", "r1", R"({"usage":{"input_tokens":3}})") +
                 assistant("", "r2", usage_message("n", 4, 0, kToolUse)) + user("") +
                 user("2026-01-03T00:05:00Z") + user("2026-01-03T09:15:00Z"));
  // Expected: 2026-01-05 holds the tool call of the id-less line and the token-free message of r1.
  // 2026-01-03 holds the two timed user lines, plus r2's tool call and its 4 tokens for model n.
  // The hour keys come only from the user lines.
  const StatsCache stats = compute(home);
  EXPECT_EQ(stats.totalMessages, 5u);  // three user lines, two requests
  ASSERT_EQ(stats.dailyActivity.size(), 2u);
  EXPECT_EQ(stats.dailyActivity[0], (DailyActivity{"2026-01-03", 2, 1, 1}));
  EXPECT_EQ(stats.dailyActivity[1], (DailyActivity{"2026-01-05", 1, 1, 1}));
  EXPECT_EQ(stats.modelUsage.size(), 1u);
  EXPECT_EQ(stats.modelUsage.at("n"), (ModelUsage{4, 0, 0, 0}));
  ASSERT_EQ(stats.dailyModelTokens.size(), 1u);
  EXPECT_EQ(stats.dailyModelTokens[0].date, "2026-01-03");
  EXPECT_EQ(stats.hourCounts,
            (std::map<std::string, std::uint64_t>{{"2026-01-03:0", 1}, {"2026-01-03:9", 1}}));
  EXPECT_EQ(stats.firstSessionDate, "2026-01-03");
}

// With no timed user line, an untimed request has no day: tool calls and daily tokens are lost,
// while modelUsage and the total still count it.
TEST(Aggregate, ToolCallsWithoutAnyTimedUserLineFallNowhere) {
  test::TempHome home;
  home.write(".claude/projects/p/s.jsonl",
             assistant("", "r", usage_message("m", 1, 1, kToolUse)) + user(""));
  const StatsCache stats = compute(home);
  EXPECT_TRUE(stats.dailyActivity.empty());
  EXPECT_TRUE(stats.dailyModelTokens.empty());
  EXPECT_EQ(stats.modelUsage.at("m"), (ModelUsage{1, 1, 0, 0}));
  EXPECT_EQ(stats.totalMessages, 2u);
}

// span has 90.9 s between its lines and is expected to last 90, so fractions of a second are
// dropped. A single-line session lasts 0.
TEST(Aggregate, LongestSessionDurationAndTies) {
  test::TempHome home;
  home.write(".claude/projects/a/one.jsonl", user("2026-01-01T00:00:00Z"));
  home.write(".claude/projects/b/span.jsonl",
             user("2026-01-01T00:00:00.100Z") + assistant("2026-01-01T00:01:31.000Z", "r", "{}"));
  home.write(".claude/projects/c/tie.jsonl",
             user("2026-01-01T00:00:00Z") + user("2026-01-01T00:00:00Z"));
  StatsCache stats = compute(home);
  ASSERT_TRUE(stats.longestSession);
  EXPECT_EQ(stats.longestSession->sessionId, "span");  // met first among the two with 2 messages
  EXPECT_EQ(stats.longestSession->duration, 90u);
  EXPECT_EQ(stats.longestSession->messageCount, 2u);

  test::TempHome single;
  single.write(".claude/projects/a/one.jsonl", user("2026-01-01T00:00:00Z"));
  stats = compute(single);
  ASSERT_TRUE(stats.longestSession);
  EXPECT_EQ(stats.longestSession->duration, 0u);
}

// Four files are four sessions in the total, the empty one included. Yet 2026-01-01 counts 2
// sessions for three files, because both files named "same" share one id.
TEST(Aggregate, SessionsOfADayAreDistinctIds) {
  test::TempHome home;
  home.write(".claude/projects/a/same.jsonl", user("2026-01-01T01:00:00Z"));
  home.write(".claude/projects/b/same.jsonl", user("2026-01-01T02:00:00Z"));
  home.write(".claude/projects/b/other.jsonl", user("2026-01-01T03:00:00Z"));
  home.write(".claude/projects/b/empty.jsonl", "");
  const StatsCache stats = compute(home);
  EXPECT_EQ(stats.totalSessions, 4u);
  ASSERT_EQ(stats.dailyActivity.size(), 1u);
  EXPECT_EQ(stats.dailyActivity[0].sessionCount, 2u);
  EXPECT_EQ(stats.dailyActivity[0].messageCount, 3u);
}

// A tool call with no request id gives a day that has a tool call and no message or session.
TEST(Aggregate, ADayWithToolCallsOnlyHasNoMessages) {
  test::TempHome home;
  home.write(".claude/projects/p/s.jsonl",
             assistant("2026-02-01T00:00:00Z", "", R"({"content":)" + kToolUse + "}"));
  const StatsCache stats = compute(home);
  ASSERT_EQ(stats.dailyActivity.size(), 1u);
  EXPECT_EQ(stats.dailyActivity[0], (DailyActivity{"2026-02-01", 0, 0, 1}));
}

// ---- Cross-check against the plain model ----

std::string random_timestamp(std::mt19937& rng) {
  // Days 1–4 of March at random times, with UTC, a lowercase z and nonzero offsets; the fraction
  // is unpadded, so ".7" can occur.
  static const char* kOffsets[] = {"Z", "+02:00", "-07:30", "+00:00", "z"};
  char text[64];
  const int day = static_cast<int>(rng() % 4) + 1, hour = static_cast<int>(rng() % 24);
  std::snprintf(text, sizeof text, "2026-03-%02dT%02d:%02d:%02d", day, hour,
                static_cast<int>(rng() % 60), static_cast<int>(rng() % 60));
  std::string ts = text;
  if (rng() % 2) ts += "." + std::to_string(rng() % 1000);
  ts += kOffsets[rng() % 5];
  return ts;
}

std::string random_line(std::mt19937& rng) {
  // Kinds 0–6 are malformed or non-counting lines, 7–9 are user lines, and 10–19 are assistant
  // lines, half of all lines.
  const unsigned kind = rng() % 20;
  // One line in 8 has no timestamp; one of the rest in 150 has an unparsable one.
  const std::string ts =
      rng() % 8 == 0 ? "" : (rng() % 150 == 0 ? "garbage" : random_timestamp(rng));
  const std::string ts_member = ts.empty() ? "" : R"(,"timestamp":")" + ts + "\"";
  // Nested objects, an escaped newline, an array and null, so that fields the count ignores still
  // have to be skipped correctly.
  const std::string noise =
      R"(,"parentUuid":"x","toolUseResult":{"stdout":"a\nb","n":[1,2,{"k":null}]})";
  switch (kind) {
    case 0:
      return "not json at all";
    case 1:
      return R"({"type":"user")" + ts_member + R"(,"message":{"usage":{"input_tokens":-1}}})";
    case 2:
      return R"({"type":"summary")" + ts_member + "}";
    case 3:
      return R"({"type":"progress")" + ts_member + noise + "}";
    case 4:
      return "";
    case 5:
      return "\r";
    case 6:
      // A raw 0xff byte makes the line invalid UTF-8.
      return "{\"type\":\"user\",\"cwd\":\"\xff\"}";
    case 7:
    case 8:
    case 9: {
      static const char* kContents[] = {R"("prompt text")",
                                        R"([{"type":"tool_result","content":"r"}])",
                                        R"([{"type":"text","text":"listed"}])", "null", "7"};
      return R"({"type":"user")" + ts_member + R"(,"cwd":"/w)" + std::to_string(rng() % 3) + "\"" +
             (rng() % 2 ? R"(,"gitBranch":"b)" + std::to_string(rng() % 3) + "\"" : "") +
             R"(,"message":{"role":"user","content":)" + kContents[rng() % 5] + "}" + noise + "}";
    }
    default: {
      static const char* kModels[] = {"m-a", "m-b", ""};
      std::string line = R"({"type":"assistant")" + ts_member;
      // One in 6 lacks a request id; only six ids exist, so a file often repeats one.
      if (rng() % 6) line += R"(,"requestId":"req)" + std::to_string(rng() % 6) + "\"";
      // One in 7 has no message; a third of messages have an empty model name.
      if (rng() % 7) {
        line += R"(,"message":{"model":")" + std::string(kModels[rng() % 3]) + "\"";
        if (rng() % 3) line += R"(,"content":[{"type":"tool_use"},{"type":"text","text":"t"}])";
        if (rng() % 4) {
          line += R"(,"usage":{"input_tokens":)" + std::to_string(rng() % 1000) +
                  R"(,"output_tokens":)" + std::to_string(rng() % 100) +
                  R"(,"cache_read_input_tokens":)" + std::to_string(rng() % 50) + "}";
        }
        line += "}";
      }
      return line + noise + "}";
    }
  }
}

std::string random_transcript(std::mt19937& rng, int max_lines) {
  std::string text;
  // From 0 to max_lines - 1 lines; one in 10 ends in CRLF.
  const int lines = static_cast<int>(rng() % static_cast<unsigned>(max_lines));
  for (int i = 0; i < lines; ++i) text += random_line(rng) + (rng() % 10 == 0 ? "\r\n" : "\n");
  // If the last ending was "\r\n", this leaves a bare '\r' at the end of the file.
  if (rng() % 3 == 0 && !text.empty()) text.pop_back();  // last line without a line feed
  return text;
}

// Four projects sharing nine file names, every fifth file a subagent transcript.
std::string random_tree_path(int f) {
  // f % 4 picks the project and f % 9 the name; f = 4 gives proj0/sess4/subagents/s4.jsonl.
  const std::string project = ".claude/projects/proj" + std::to_string(f % 4);
  const std::string name = "s" + std::to_string(f % 9) + ".jsonl";
  if (f % 5 == 4) return project + "/sess" + std::to_string(f) + "/subagents/" + name;
  return project + "/" + name;
}

// 24 files of up to 59 lines, the same for a given seed.
void write_random_tree(const test::TempHome& home, unsigned seed) {
  std::mt19937 rng(seed);
  for (int f = 0; f < 24; ++f) home.write(random_tree_path(f), random_transcript(rng, 60));
}

TEST(Aggregate, EngineMatchesThePlainModelSeriallyInParallelAndInStretches) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    test::TempHome home;
    write_random_tree(home, seed);
    // The plain model reads the tree independently of the engine, and its record is the expected
    // answer.
    const auto files = test::reference_read_home(home.path());
    const StatsCache expected = test::reference_aggregate(files);
    const auto expected_recent = test::reference_recent(files, 10);

    JsonlCache serial(1);
    JsonlCache parallel(4);
    JsonlCache stretches(3, 64);  // every file above 128 bytes read in 64-byte stretches
    // The three caches are compared through to_json, so a mismatch prints both records readably.
    for (JsonlCache* cache : {&serial, &parallel, &stretches}) {
      EXPECT_EQ(to_json(cache->compute()), to_json(expected));
      EXPECT_EQ(to_json(cache->recent_sessions(10)), to_json(expected_recent));
    }
  }
}

// Sorted, because directory iteration order is unspecified and any_file must pick the same file
// for a given seed.
std::vector<std::filesystem::path> transcripts_below(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A cache kept across refreshes updates its record from the files that changed; after every
// kind of change it must give what a new cache counts from scratch and what the model says.
TEST(Aggregate, KeptCacheMatchesAFreshCountAfterEveryChange) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    test::TempHome home;
    write_random_tree(home, seed);
    // A separate random stream for the changes, so they do not shift the tree that
    // write_random_tree made.
    std::mt19937 rng(seed * 7919);
    JsonlCache kept(2, 64);
    std::optional<std::pair<std::filesystem::path, std::string>> deleted;
    int added = 100;

    auto check = [&](const std::string& step) {
      SCOPED_TRACE(step);
      // The kept cache is refreshed first; the fresh cache and the model then give independent
      // expected values.
      const StatsCache stats = kept.compute();
      JsonlCache fresh(1);
      const StatsCache from_scratch = fresh.compute();
      EXPECT_TRUE(stats == from_scratch) << to_json(stats) << "\n" << to_json(from_scratch);
      const auto files = test::reference_read_home(home.path());
      EXPECT_TRUE(stats == test::reference_aggregate(files));
      EXPECT_EQ(to_json(kept.recent_sessions(10)), to_json(test::reference_recent(files, 10)));
      EXPECT_EQ(to_json(kept.recent_sessions(100)), to_json(fresh.recent_sessions(100)));
    };
    auto any_file = [&] {
      const auto files = transcripts_below(home.projects());
      // Needs at least one file; deletions are each matched by a re-add or a new file, so the tree
      // never empties.
      return files[rng() % files.size()];
    };
    // Moves only the modification time, so the content is unchanged and the count must not change.
    auto touch = [](const std::filesystem::path& file, int seconds) {
      std::filesystem::last_write_time(
          file, std::filesystem::last_write_time(file) + std::chrono::seconds(seconds));
    };

    check("first refresh");
    for (int step = 0; step < 21; ++step) {
      // Seven kinds of change, cycled three times over 21 steps.
      switch (step % 7) {
        case 0: {
          const std::filesystem::path file =
              home.write(random_tree_path(added++), random_transcript(rng, 30));
          check("written " + file.string());
          break;
        }
        case 1: {
          const std::filesystem::path file = any_file();
          // The leading line feed makes the appended text start on its own line, even after a last
          // line with no line feed.
          std::ofstream(file, std::ios::app) << "\n" << random_transcript(rng, 20);
          check("grown " + file.string());
          break;
        }
        case 2: {
          const std::filesystem::path file = any_file();
          touch(file, 5);
          check("touched " + file.string());
          break;
        }
        case 3: {
          const std::filesystem::path file = any_file();
          std::ifstream in(file, std::ios::binary);
          // The content is kept so that the next step (kind 4, which always follows kind 3) can
          // restore it byte for byte.
          deleted.emplace(file, std::string(std::istreambuf_iterator<char>(in), {}));
          std::filesystem::remove(file);
          check("deleted " + file.string());
          break;
        }
        case 4: {
          std::ofstream(deleted->first, std::ios::binary) << deleted->second;
          check("re-added " + deleted->first.string());
          break;
        }
        case 5: {  // most files at once: the record is summed afresh
          for (const auto& file : transcripts_below(home.projects())) {
            // About three files in four get a new time, together in one refresh.
            if (rng() % 4) touch(file, 7);
          }
          check("most touched");
          break;
        }
        case 6: {  // several kinds in one refresh
          std::filesystem::remove(any_file());
          // any_file is called again after the removal, so the grown file is always another one.
          std::ofstream(any_file(), std::ios::app) << "\n" << random_transcript(rng, 20);
          home.write(random_tree_path(added++), random_transcript(rng, 30));
          check("deleted, grown and written together");
          break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace uvo
