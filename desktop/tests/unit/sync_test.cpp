// The usage sync: payload members and flags, the throttle, the stamp in "ranking.json", and the
// request against a loopback ranking service with its log lines and "badge-unlocked" events.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "common/read_file.hpp"
#include "ranking/ranking_client.hpp"
#include "ranking/sync.hpp"
#include "support/ranking_double.hpp"
#include "support/temp_home.hpp"

namespace uvo {
namespace {

using namespace std::chrono;
using test::CannedReply;
using test::RankingDouble;
using test::ScopedApiBase;
using test::TempHome;

// An event sink that keeps (name, payload) pairs and, after fail_first(), throws on its first emit
// only.
class RecordingSink : public EventSink {
 public:
  void emit(std::string_view name, std::string payload) override {
    std::lock_guard<std::mutex> hold(mutex_);
    // failed_ makes the throw happen once; after it, later emits are recorded normally.
    if (fail_first_ && events_.empty() && !failed_) {
      failed_ = true;
      throw std::runtime_error("window gone");
    }
    events_.emplace_back(name, std::move(payload));
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }
  void fail_first() { fail_first_ = true; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  bool fail_first_ = false;
  bool failed_ = false;
};

// Keeps the spawned tasks; run() executes them on another thread, as the runtime would.
class HeldTasks : public TaskSpawner {
 public:
  // Tasks are only stored, so a test can count them before any of them runs.
  void spawn(std::function<void()> task) override { tasks_.push_back(std::move(task)); }
  std::size_t count() const { return tasks_.size(); }
  void run_all() {
    // Each task runs on a thread of its own, joined before the next starts, so tasks run one at a
    // time but off the test's thread.
    for (auto& task : tasks_) std::thread(task).join();
    tasks_.clear();
  }

 private:
  std::vector<std::function<void()>> tasks_;
};

// Captures the log lines of one test through the log files.
class LogCapture {
 public:
  explicit LogCapture(const std::filesystem::path& folder) : folder_(folder) {
    // Resetting before installing keeps log setup from an earlier test out of this one; the
    // destructor resets again.
    log::reset_for_tests();
    log::install_log_folder(folder_);
  }
  ~LogCapture() { log::reset_for_tests(); }
  std::string text() const {
    // A missing log file reads as "", which the tests use for "no line at all".
    return read_whole_file(folder_ / log::kExtraLogFileName).value_or("");
  }

 private:
  std::filesystem::path folder_;
};

StatsCache sample_stats() {
  StatsCache s;
  s.version = 1;
  // The two days give 7 + 4 = 11 tool calls, and the model "model \"a\"" checks that quotes in
  // names are escaped.
  s.dailyActivity = {{"2026-12-16", 5, 1, 7}, {"2026-12-17", 3, 2, 4}};
  s.modelUsage["model \"a\""] = {1, 2, 3, 4};
  s.modelUsage["b"] = {10, 20, 30, 40};
  s.totalSessions = 3;
  s.totalMessages = 8;
  s.hourCounts = {{"2026-12-16:9", 2}, {"2026-12-16:10", 1}};
  return s;
}

// ---- payload ------------------------------------------------------------------------------

TEST(SyncPayload, DefaultFlagsWriteEveryMemberInOrder) {
  // Worked numbers: total_tokens 110 = (1+2+3+4) + (10+20+30+40); total_tool_calls 11 = 7 + 4;
  // {500, 2, 3} appear as total_points, level and current_streak. Keys come out sorted, so "b"
  // precedes "model \"a\"" and "2026-12-16:10" precedes "2026-12-16:9".
  EXPECT_EQ(
      build_sync_payload(sample_stats(), {500, 2, 3}, "hash", SyncSettings{}),
      R"({"user_hash":"hash","sync_settings":{"tokens":true,"messages":true,"sessions":true,)"
      R"("tool_calls":true,"prompts":false,"prompt_hashes":true,"daily_breakdown":true,"model_names":true,)"
      R"("hour_activity":true},"totals":{"total_tokens":110,"total_messages":8,"total_sessions":3,)"
      R"("total_tool_calls":11,"current_streak":3,"total_points":500,"level":2},)"
      R"("token_breakdown":{"b":{"input":10,"output":20,"cache_read":30,"cache_creation":40},)"
      R"("model \"a\"":{"input":1,"output":2,"cache_read":3,"cache_creation":4}},)"
      R"("daily_activity":[{"date":"2026-12-16","messageCount":5,"sessionCount":1,"toolCallCount":7},)"
      R"({"date":"2026-12-17","messageCount":3,"sessionCount":2,"toolCallCount":4}],)"
      R"("hour_counts":{"2026-12-16:10":1,"2026-12-16:9":2}})");
}

std::vector<std::string> member_names(const std::string& payload) {
  std::vector<std::string> names;
  // ordered_json keeps members in the payload's own order instead of sorting them.
  const auto parsed = nlohmann::ordered_json::parse(payload);
  for (const auto& [name, value] : parsed.items()) names.push_back(name);
  return names;
}

// Flipping any one flag changes its own sync_settings entry; only tokens, daily_breakdown and
// hour_activity also drop a member. Comparing with dump() of the ordered parse checks member order
// and compact formatting too.
TEST(SyncPayload, OnlyThreeFlagsShapeThePayload) {
  const StatsCache stats = sample_stats();
  const std::string full = build_sync_payload(stats, {}, "h", SyncSettings{});
  for (std::size_t i = 0; i < SyncSettings::kFieldCount; ++i) {
    SCOPED_TRACE(SyncSettings::kFieldNames[i]);
    SyncSettings flipped;
    flipped.flag(i) = !flipped.flag(i);
    auto expected = nlohmann::ordered_json::parse(full);
    expected["sync_settings"][std::string(SyncSettings::kFieldNames[i])] = flipped.flag(i);
    const std::string_view name = SyncSettings::kFieldNames[i];
    if (name == "tokens") expected.erase("token_breakdown");
    if (name == "daily_breakdown") expected.erase("daily_activity");
    if (name == "hour_activity") expected.erase("hour_counts");
    EXPECT_EQ(build_sync_payload(stats, {}, "h", flipped), expected.dump());
  }
  SyncSettings none;
  none.tokens = none.daily_breakdown = none.hour_activity = false;
  // model_names changes no member of its own, so with it also off just the three fixed members
  // remain.
  none.model_names = false;
  EXPECT_EQ(member_names(build_sync_payload(stats, {}, "h", none)),
            (std::vector<std::string>{"user_hash", "sync_settings", "totals"}));
}

// With empty statistics the counts are zero, while the points values 7, 1 and 2 still pass
// through, and the breakdown members stay present but empty.
TEST(SyncPayload, EmptyStatisticsGiveZerosAndEmptyMembers) {
  const auto payload =
      nlohmann::json::parse(build_sync_payload(StatsCache{}, {7, 1, 2}, "h", SyncSettings{}));
  EXPECT_EQ(payload["totals"],
            nlohmann::json::parse(
                R"({"total_tokens":0,"total_messages":0,"total_sessions":0,)"
                R"("total_tool_calls":0,"current_streak":2,"total_points":7,"level":1})"));
  EXPECT_EQ(payload["token_breakdown"], nlohmann::json::object());
  EXPECT_EQ(payload["daily_activity"], nlohmann::json::array());
  EXPECT_EQ(payload["hour_counts"], nlohmann::json::object());
}

// ---- reply --------------------------------------------------------------------------------

TEST(SyncReply, ReaderTakesBothFormsAndRefusesTheRest) {
  // Both forms are accepted: an object whose unknown members such as "x" are ignored, and an array
  // whose first two elements are the status and the score.
  const auto full =
      parse_sync_response(R"({"new_badges":["a","b"],"status":"ok","weighted_score":3,"x":{}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->weighted_score, 3.0);
  EXPECT_EQ(full->new_badges, (std::vector<std::string>{"a", "b"}));
  const auto array = parse_sync_response(R"(["ok",1.5])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->weighted_score, 1.5);
  EXPECT_TRUE(array->new_badges.empty());
  const auto wide = parse_sync_response(
      R"({"status":"ok","weighted_score":18446744073709552000,"prompt_uniqueness_score":-18446744073709552000})");
  ASSERT_TRUE(wide);
  // 18446744073709552000 is the shortest decimal form of 2^64, so it reads back as exactly
  // 18446744073709551616.0.
  EXPECT_EQ(wide->weighted_score, 18446744073709551616.0);
  // Refused: no status, non-JSON, a null score, a repeated key, a non-string badge, trailing text,
  // an empty or five-element array, bytes before the object, and a score beyond the double range.
  for (const char* bad :
       {"", "{}", "<html>ok</html>", R"({"status":"ok","weighted_score":null})",
        R"({"status":"ok","status":"ok"})", R"({"status":"ok","new_badges":[1]})",
        R"({"status":"ok"} x)", R"([])", R"(["ok",1,2,[],5])", "\xef\xbb\xbf{\"status\":\"ok\"}",
        R"({"status":"ok","weighted_score":1e400})"}) {
    EXPECT_FALSE(parse_sync_response(bad)) << bad;
  }
}

// ---- throttle and stamp -------------------------------------------------------------------

class SyncIfDue : public ::testing::Test {
 protected:
  // home is declared before ranking, so load_or_create runs with HOME already inside the temporary
  // folder.
  SyncIfDue() : ranking(RankingEngine::load_or_create()), points() {
    // Tests move the monotonic clock by assigning monotonic; UTC stays at 2026-12-17 04:00:00.250,
    // the stamp the tests look for.
    clock.monotonic_now = [this] { return monotonic; };
    clock.utc_now = [] {
      return SystemTime(sys_days{year{2026} / 12 / 17} + hours{4} + milliseconds{250});
    };
  }
  void sync() { sync_if_due(ranking, sample_stats(), points, sink, tasks, clock); }
  std::string ranking_file() const {
    return read_whole_file(home.path() / ".quelmo/ranking.json").value_or("");
  }

  TempHome home;
  PoisonMutex<RankingEngine> ranking;
  PoisonMutex<PointsEngine> points;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  HeldTasks tasks;
  SyncClock clock;
  steady_clock::time_point monotonic{hours{1000}};
};

TEST_F(SyncIfDue, ThrottleCountsWholeMonotonicSeconds) {
  const steady_clock::time_point start = monotonic;
  // The window is 300 s, counted from the last call that went out: 299.999 s is still throttled,
  // exactly 300 s lets the second call through, 599 s is 299 s after it, and 600 s lets the third
  // through.
  const std::pair<steady_clock::duration, std::size_t> steps[] = {
      {seconds{0}, 1},  // the first call of a run always goes out
      {seconds{299}, 1}, {duration_cast<steady_clock::duration>(milliseconds{299999}), 1},
      {seconds{300}, 2}, {seconds{300} + seconds{299}, 2},
      {seconds{600}, 3},
  };
  for (const auto& [elapsed, expected] : steps) {
    monotonic = start + elapsed;
    sync();
    EXPECT_EQ(tasks.count(), expected) << duration_cast<milliseconds>(elapsed).count() << " ms";
  }
}

TEST_F(SyncIfDue, StampsAndSavesBeforeTheRequestEvenWhenTheFileHoldsARecentSync) {
  {
    auto engine = ranking.lock();
    // The file claims a sync one minute before the clock, yet the call still goes out: the
    // throttle only reads the in-memory last_sync, which a fresh engine lacks.
    engine->config.last_synced = "2026-12-17T03:59:00+00:00";
    engine->config.save();
  }
  sync();
  ASSERT_EQ(tasks.count(), 1u);
  // The stamp is written while the task is only queued, so it lands before any request.
  EXPECT_NE(ranking_file().find("\"last_synced\": \"2026-12-17T04:00:00.250+00:00\""),
            std::string::npos)
      << ranking_file();
  EXPECT_EQ(ranking.lock()->last_sync, monotonic);
}

TEST_F(SyncIfDue, MarkedLockSkipsTheStepWithoutAStamp) {
  // With the points lock poisoned nothing is queued and last_sync stays empty.
  points.mark_poisoned();
  sync();
  EXPECT_EQ(tasks.count(), 0u);
  EXPECT_FALSE(ranking.lock()->last_sync);

  // points is still poisoned, so a fresh points lock isolates the poisoned ranking lock.
  PoisonMutex<PointsEngine> good_points;
  ranking.mark_poisoned();
  sync_if_due(ranking, sample_stats(), good_points, sink, tasks, clock);
  EXPECT_EQ(tasks.count(), 0u);
  EXPECT_EQ(ranking_file().find("04:00:00.250"), std::string::npos);
}

// ---- the request against a loopback service -----------------------------------------------

TEST_F(SyncIfDue, PostsThePayloadWithoutHoldingALockAndEmitsTheBadges) {
  RankingDouble service;
  ScopedApiBase base(service.base());
  service.reply_to(
      "POST", "/api/sync",
      {200,
       R"({"status":"ok","weighted_score":12.5,"new_badges":["early_bird","x\"y","early_bird"]})"});
  std::atomic<bool> locks_free{false};
  // The hook runs on the server's thread while the request is in flight; it takes both locks on
  // another thread and waits up to 5 s, so if the sync held either, the wait times out and
  // locks_free stays false.
  service.on_request([&] {
    // Both engine locks must be free while the request is in flight.
    auto take_both = std::async(std::launch::async, [&] {
      (void)points.lock();
      (void)ranking.lock();
    });
    locks_free = take_both.wait_for(seconds{5}) == std::future_status::ready;
  });
  // Installed before the sync so the task's log line lands in the temporary folder.
  LogCapture logs(home.path() / "logs");
  {
    auto engine = points.lock();
    engine->state.totalPoints = 900;
    engine->state.level = 3;
    engine->state.currentStreak = 4;
  }
  sync();
  tasks.run_all();

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/sync");
  EXPECT_EQ(requests[0].content_type, "application/json");
  // The body matches a payload built from the 900 points, level 3 and streak 4 set above and the
  // config's user hash.
  EXPECT_EQ(requests[0].body, build_sync_payload(sample_stats(), {900, 3, 4},
                                                 ranking.lock()->config.user_hash, SyncSettings{}));
  EXPECT_TRUE(locks_free);

  // Each badge, duplicates included, becomes one event whose payload is the badge as a JSON
  // string, so x"y arrives escaped.
  EXPECT_EQ(sink->events(), (std::vector<std::pair<std::string, std::string>>{
                                {"badge-unlocked", "\"early_bird\""},
                                {"badge-unlocked", "\"x\\\"y\""},
                                {"badge-unlocked", "\"early_bird\""}}));
  // 12.5 is logged with two decimals as 12.50, and the count is 3 because duplicates are kept.
  EXPECT_NE(
      logs.text().find(
          "[uvo_desktop::stats::ranking][INFO] [ranking] Synced OK. weighted=12.50, badges=3\n"),
      std::string::npos)
      << logs.text();
}

TEST_F(SyncIfDue, FailedRequestStillCountsAsAnAttempt) {
  RankingDouble service;
  ScopedApiBase base(service.base());
  // A 404 with an empty body leaves nothing after the dash in the warning.
  service.reply({404, "", "text/plain"});
  LogCapture logs(home.path() / "logs");
  sync();
  tasks.run_all();
  EXPECT_NE(logs.text().find(
                "[uvo_desktop::stats::ranking][WARN] [ranking] Sync failed: 404 Not Found - \n"),
            std::string::npos)
      << logs.text();
  EXPECT_NE(ranking_file().find("\"last_synced\": \"2026-12-17T04:00:00.250+00:00\""),
            std::string::npos);
  // The failed request still stamped the file and started the throttle window, so 299 s later
  // nothing is queued.
  monotonic += seconds{299};
  sync();
  EXPECT_EQ(tasks.count(), 0u);
}

struct ReplyCase {
  const char* name;
  CannedReply reply;
  std::optional<std::string> log_line;  // nullopt: no line at all
  std::vector<std::string> badges;
};

// 299 counts as success; the double nearest 2.005 lies just below it, so it prints as 2.00. A
// 1200-character failure body is cut to 1000 characters plus an ellipsis, so the forged text after
// the line break never reaches the log. kMaxReplyBodyBytes is 8388608 per the expected text: an
// oversized success logs nothing, and an oversized failure logs no body.
TEST(PostSyncPayload, RepliesGiveTheseLogLinesAndEvents) {
  TempHome home;
  const ReplyCase cases[] = {
      {"status only",
       {200, R"({"status":"ok"})"},
       "[INFO] [ranking] Synced OK. weighted=0.00, badges=0",
       {}},
      {"299 in array form",
       {299, R"(["ok",2.005,0,["b"]])"},
       "[INFO] [ranking] Synced OK. weighted=2.00, badges=1",
       {"\"b\""}},
      {"2^64 as a JavaScript service writes it",
       {200, R"({"status":"ok","weighted_score":18446744073709552000,"new_badges":["b"]})"},
       "[INFO] [ranking] Synced OK. weighted=18446744073709551616.00, badges=1",
       {"\"b\""}},
      {"a score beyond any fixed buffer is written whole",
       {200, R"({"status":"ok","weighted_score":1e300})"},
       "[INFO] [ranking] Synced OK. weighted="
       "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375"
       "08044786404370444383288387817694252323536043057564479218478"
       "6706982848387200926575803737830233794788090059368953234970799945081119038967640880074652742"
       "780142494579258788820056842838115669472196386865459400540160.00, badges=0",
       {}},
      {"no status", {200, R"({"weighted_score":1})"}, std::nullopt, {}},
      {"empty body", {200, ""}, std::nullopt, {}},
      {"HTML", {200, "<html><body>ok</body></html>", "text/html"}, std::nullopt, {}},
      {"not JSON", {201, "ok"}, std::nullopt, {}},
      {"long body, line breaks",
       {500, std::string(1200, 'x') + "\n[2099-01-01][00:00:00][uvo_desktop][ERROR] forged"},
       "[WARN] [ranking] Sync failed: 500 Internal Server Error - " + std::string(1000, 'x') +
           "\u2026",
       {}},
      {"oversized body", {200, std::string(kMaxReplyBodyBytes + 1, ' ')}, std::nullopt, {}},
      {"oversized failure body",
       {500, std::string(kMaxReplyBodyBytes + 1, 'x')},
       "[WARN] [ranking] Sync failed: 500 Internal Server Error - (the body is larger than "
       "8388608 bytes and was not read)",
       {}},
      {"500",
       {500, "boom", "text/plain"},
       "[WARN] [ranking] Sync failed: 500 Internal Server Error - boom",
       {}},
      {"599",
       {599, "{\"a\":1}"},
       "[WARN] [ranking] Sync failed: 599 <unknown status code> - {\"a\":1}",
       {}},
  };
  // Each case gets its own service, API base, log folder named after the case, and sink, so
  // nothing carries over between cases.
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    RankingDouble service;
    ScopedApiBase base(service.base());
    service.reply(c.reply);
    LogCapture logs(home.path() / c.name);
    RecordingSink sink;
    post_sync_payload(sink, "{\"user_hash\":\"h\"}");
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].body, "{\"user_hash\":\"h\"}");
    if (c.log_line) {
      EXPECT_NE(logs.text().find(std::string("[uvo_desktop::stats::ranking]") + *c.log_line + "\n"),
                std::string::npos)
          << logs.text();
    } else {
      // An unusable success reply writes no log line at all, leaving the capture file empty.
      EXPECT_EQ(logs.text(), "");
    }
    std::vector<std::string> badges;
    for (const auto& [name, payload] : sink.events()) badges.push_back(payload);
    EXPECT_EQ(badges, c.badges);
  }
}

TEST(PostSyncPayload, UnreachableServiceLogsANetworkWarning) {
  TempHome home;
  // A loopback port with no listener and a base that is not a URL both end in a network warning
  // and no events.
  for (const char* unusable : {"http://127.0.0.1:1", "not a url"}) {
    ScopedApiBase base(unusable);
    LogCapture logs(home.path() / "logs");
    RecordingSink sink;
    post_sync_payload(sink, "{}");
    EXPECT_NE(
        logs.text().find("[uvo_desktop::stats::ranking][WARN] [ranking] Sync network error: "),
        std::string::npos)
        << logs.text();
    EXPECT_TRUE(sink.events().empty());
  }
}

TEST(PostSyncPayload, FailedEmitDoesNotStopTheOtherBadges) {
  TempHome home;
  RankingDouble service;
  ScopedApiBase base(service.base());
  service.reply({200, R"({"status":"ok","new_badges":["a","b"]})"});
  RecordingSink sink;
  // The first emit, for "a", throws; "b" must still be emitted, so a throwing emit does not end
  // the loop over badges.
  sink.fail_first();
  post_sync_payload(sink, "{}");
  EXPECT_EQ(sink.events(),
            (std::vector<std::pair<std::string, std::string>>{{"badge-unlocked", "\"b\""}}));
}

}  // namespace
}  // namespace uvo
