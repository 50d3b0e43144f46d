// The username, own-ranking and team commands against a ranking-service double on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include "common/read_file.hpp"
#include "ranking/ranking_client.hpp"
#include "ranking/ranking_commands.hpp"
#include "support/ranking_double.hpp"
#include "support/temp_home.hpp"

namespace uvo {
namespace {

using ::testing::StartsWith;

// Reads a file whole and turns any read failure into an empty text, so a missing file compares
// equal to "".
std::string read_all(const std::filesystem::path& path) {
  return read_whole_file(path).value_or("");
}

// Puts the success flag in front of the text so that one EXPECT_EQ checks both. For example, a
// failed parse reads "error Parse error: ...".
std::string outcome(const CommandResult& result) {
  return (result.ok() ? "ok " : "error ") + result.text();
}

class RankingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // These short request timeouts stop a stalled command from hanging the test. TearDown resets
    // them by passing an empty value.
    set_request_timeouts({std::chrono::seconds(5), std::chrono::seconds(10)});
    // The seed record gives the user the hash "me" and an existing team "old-team" named "Old".
    // Tests can then tell whether a command replaced the team or left it alone.
    home.write(".quelmo/ranking.json",
               R"({"user_hash":"me","team_hash":"old-team","team_name":"Old"})");
    // Builds the engine from the loaded record with no last sync. engine_config_before keeps a
    // copy to compare against after failures.
    engine_config_before = RankingEngine::load_or_create().config;
    *engine.lock() = RankingEngine{engine_config_before, std::nullopt};
  }
  void TearDown() override { set_request_timeouts({}); }

  // config() reads the in-memory record through the engine lock, and on_disk() parses what the
  // file holds. Tests compare the two to check that a command saved exactly what it kept.
  RankingConfig config() { return engine.lock()->config; }
  RankingConfig on_disk() const {
    return RankingConfig::parse(read_all(home.path() / ".quelmo" / "ranking.json"));
  }
  // Sets the status and body that the double answers later requests with.
  void reply(int status, std::string body) { service.reply({status, std::move(body)}); }

  test::TempHome home;
  test::RankingDouble service;
  // Sends the client's requests to the double's base for as long as the fixture lives.
  test::ScopedApiBase base{service.base()};
  // The storing commands take this lock to record their result. A marked lock makes them fail
  // after the request, as a later test shows.
  PoisonMutex<RankingEngine> engine;
  RankingConfig engine_config_before;
};

// The name is stored whatever the body says, even "null" or a body with "success":false. The
// command's text is the reply re-serialized.
TEST_F(RankingCommands, SetUsernameStoresTheNameWhateverTheSuccessReplySays) {
  const char* replies[] = {"null", R"({"success":false,"error":"taken"})"};
  for (const char* body : replies) {
    reply(200, body);
    EXPECT_EQ(outcome(set_username(engine, "me", "Ada")),
              "ok " + nlohmann::json::parse(body).dump());
    EXPECT_EQ(config().username, "Ada");
    EXPECT_EQ(on_disk().username, "Ada");
  }
  // An empty name is still sent as "username":"" in a PUT to the user's username path.
  reply(200, "{}");
  EXPECT_EQ(outcome(set_username(engine, "me", "")), "ok {}");
  EXPECT_EQ(service.requests().back().body, R"({"username":""})");
  EXPECT_EQ(service.requests().back().method, "PUT");
  EXPECT_EQ(service.requests().back().target, "/api/users/me/username");
  EXPECT_EQ(on_disk().username, "") << "an empty name is stored as an empty text, not null";
}

// Create stores hash and name only when both come back as strings. Join stores the hash it sent
// together with the reply's name. Leave clears both. Any reply lacking a needed string leaves
// "old-team" and "Old" in place.
TEST_F(RankingCommands, TeamCommandsRecordOnlyWhatTheReplyConfirms) {
  struct Case {
    const char* name;
    std::function<CommandResult()> command;
    const char* reply;
    std::optional<std::string> team_hash, team_name;
    const char* request_body;
  } cases[] = {
      {"create", [&] { return create_team(engine, "me", "Blue"); },
       R"({"team_name":"Blue","team_hash":"t1"})", "t1", "Blue",
       R"({"team_name":"Blue","user_hash":"me"})"},
      {"create, hash a number", [&] { return create_team(engine, "me", "Blue"); },
       R"({"team_hash":7,"team_name":"Blue"})", "old-team", "Old", nullptr},
      {"create, name null", [&] { return create_team(engine, "me", "Blue"); },
       R"({"team_hash":"t1","team_name":null})", "old-team", "Old", nullptr},
      {"create, array reply", [&] { return create_team(engine, "me", "Blue"); }, R"(["t1","Blue"])",
       "old-team", "Old", nullptr},
      {"join keeps the sent hash", [&] { return join_team(engine, "me", "sent"); },
       R"({"team_hash":"other","team_name":"Red"})", "sent", "Red", R"({"user_hash":"me"})"},
      {"join, name missing", [&] { return join_team(engine, "me", "sent"); },
       R"({"team_hash":"sent"})", "old-team", "Old", nullptr},
      {"leave", [&] { return leave_team(engine, "me"); }, "null", std::nullopt, std::nullopt,
       R"({"user_hash":"me"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *engine.lock() = RankingEngine{engine_config_before, std::nullopt};
    engine_config_before.save();
    reply(200, c.reply);
    const CommandResult result = c.command();
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.text(), nlohmann::json::parse(c.reply).dump())
        << "the reply is handed on whole";
    EXPECT_EQ(config().team_hash, c.team_hash);
    EXPECT_EQ(config().team_name, c.team_name);
    // The file must match memory after every case, including those that leave the team unchanged.
    EXPECT_EQ(on_disk(), config());
    // A null request_body means that case's request body is not checked.
    if (c.request_body) {
      EXPECT_EQ(service.requests().back().body, c.request_body);
    }
  }
}

TEST_F(RankingCommands, LeaveWithoutATeamStillRewritesTheFile) {
  // The seed file is compact and has only the hash. When it equals serialize_pretty afterwards,
  // that shows leave rewrote it even with no team to clear.
  home.write(".quelmo/ranking.json", R"({"user_hash":"me"})");
  *engine.lock() = RankingEngine::load_or_create();
  reply(200, "{}");
  ASSERT_TRUE(leave_team(engine, "me").ok());
  EXPECT_EQ(read_all(home.path() / ".quelmo" / "ranking.json"), config().serialize_pretty());
  EXPECT_EQ(service.requests().back().target, "/api/teams/leave");
}

// A non-2xx status gives "Server error:" followed by the body. A 200 whose body is not readable
// JSON gives "Parse error:". Neither changes memory or the file.
TEST_F(RankingCommands, FailuresChangeNothing) {
  struct Case {
    int status;
    const char* body;
    const char* expected_start;
  } cases[] = {
      {404, "user not found", "error Server error: user not found"},
      {500, "", "error Server error: "},
      {200, "", "error Parse error: "},
      {200, "<html>hi</html>", "error Parse error: "},
      // Texts that quote stray bytes of the reply must still reach the page as UTF-8.
      {200, "{\"ok\":\"\xff\"}", "error Parse error: error decoding response body: "},
      {200, "\xc3(", "error Parse error: error decoding response body: "},
      {502, "bad \xff gateway", "error Server error: bad \uFFFD gateway"},
  };
  const std::string file_before = read_all(home.path() / ".quelmo" / "ranking.json");
  for (const auto& c : cases) {
    reply(c.status, c.body);
    // The reply is set once, yet five requests follow, so the double keeps answering every one
    // with it.
    for (const std::string& text :
         {outcome(set_username(engine, "me", "Ada")), outcome(create_team(engine, "me", "Blue")),
          outcome(join_team(engine, "me", "x")), outcome(leave_team(engine, "me")),
          outcome(get_my_ranking("me"))}) {
      EXPECT_THAT(text, StartsWith(c.expected_start)) << c.body;
      // simdjson checks that the whole message is valid UTF-8, since it is shown on a page.
      EXPECT_TRUE(simdjson::validate_utf8(text.data(), text.size())) << text;
    }
  }
  reply(404, "");
  // A 404 with an empty body gives exactly "Server error: " with nothing after it.
  EXPECT_EQ(outcome(get_my_ranking("me")), "error Server error: ");
  EXPECT_EQ(config(), engine_config_before);
  EXPECT_EQ(read_all(home.path() / ".quelmo" / "ranking.json"), file_before);
}

// A reply nested 128 levels is rejected, and the message names level 128. A reply 55000 levels
// deep gets the same message. 127 levels is still accepted.
TEST_F(RankingCommands, DeeplyNestedRepliesGiveParseErrorsAndChangeNothing) {
  // nested(3) gives "[[[]]]": that many opening brackets, then as many closing ones.
  const auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  const std::string file_before = read_all(home.path() / ".quelmo" / "ranking.json");
  const std::string too_deep =
      "error Parse error: error decoding response body: nesting limit exceeded: an object or "
      "array at level 128";
  for (const std::size_t levels : {std::size_t{128}, std::size_t{55000}}) {
    reply(200, nested(levels));
    EXPECT_EQ(outcome(get_my_ranking("me")), too_deep) << levels;
    EXPECT_EQ(outcome(set_username(engine, "me", "Ada")), too_deep) << levels;
    EXPECT_EQ(outcome(create_team(engine, "me", "Blue")), too_deep) << levels;
    EXPECT_EQ(outcome(join_team(engine, "me", "x")), too_deep) << levels;
    EXPECT_EQ(outcome(leave_team(engine, "me")), too_deep) << levels;
  }
  EXPECT_EQ(config(), engine_config_before);
  EXPECT_EQ(read_all(home.path() / ".quelmo" / "ranking.json"), file_before);
  reply(200, nested(127));
  // Just under the limit, the reply is passed on unchanged.
  EXPECT_EQ(outcome(get_my_ranking("me")), "ok " + nested(127));
}

// Keys come back sorted at every depth. The top keys become metrics, ranks, tier, and
// "rank","percentile" becomes percentile, rank. Marking the lock first shows get_my_ranking never
// takes it.
TEST_F(RankingCommands, OwnRankingIsPassedOnWithSortedKeysAndNeedsNoLock) {
  reply(
      200,
      R"({"tier":{"tier":"Gold"},"ranks":{"weighted":{"rank":3,"percentile":9.5}},"metrics":{"weighted_score":12.25}})");
  engine.mark_poisoned();
  EXPECT_EQ(
      outcome(get_my_ranking("me")),
      R"(ok {"metrics":{"weighted_score":12.25},"ranks":{"weighted":{"percentile":9.5,"rank":3}},"tier":{"tier":"Gold"}})");
  EXPECT_EQ(service.requests().back().method, "GET");
  EXPECT_EQ(service.requests().back().target, "/api/users/me");
}

TEST_F(RankingCommands, MarkedLockFailsAfterAGoodReplyAndLeavesTheFile) {
  const std::string file_before = read_all(home.path() / ".quelmo" / "ranking.json");
  // With the lock marked, each storing command still sends its request and fails only when it
  // stores the result.
  engine.mark_poisoned();
  reply(200, R"({"team_hash":"t1","team_name":"Blue"})");
  EXPECT_EQ(outcome(set_username(engine, "me", "Ada")),
            "error poisoned lock: another task failed inside");
  EXPECT_EQ(outcome(create_team(engine, "me", "Blue")),
            "error poisoned lock: another task failed inside");
  EXPECT_EQ(outcome(join_team(engine, "me", "t1")),
            "error poisoned lock: another task failed inside");
  EXPECT_EQ(outcome(leave_team(engine, "me")), "error poisoned lock: another task failed inside");
  EXPECT_EQ(service.requests().size(), 4u) << "the service was asked each time";
  // A create reply whose hash is a number confirms nothing. The command stores nothing, never
  // touches the lock, and succeeds.
  reply(200, R"({"team_hash":7})");
  EXPECT_EQ(outcome(create_team(engine, "me", "Blue")), R"(ok {"team_hash":7})")
      << "no change, no lock";
  EXPECT_EQ(read_all(home.path() / ".quelmo" / "ranking.json"), file_before);
}

// Each path parameter is percent-encoded, dots included, so that "/", "?", "#" and ".." cannot
// change the target. For example, "../x?y#z" becomes "%2E%2E%2Fx%3Fy%23z".
TEST_F(RankingCommands, PathParametersStayOneSegment) {
  reply(200, R"({"team_name":"Red"})");
  ASSERT_TRUE(set_username(engine, "../x?y#z", "n").ok());
  EXPECT_EQ(service.requests().back().target, "/api/users/%2E%2E%2Fx%3Fy%23z/username");
  ASSERT_TRUE(get_my_ranking("a/b").ok());
  EXPECT_EQ(service.requests().back().target, "/api/users/a%2Fb");
  // The reply carries only team_name, which is enough for join because it keeps the hash it sent.
  ASSERT_TRUE(join_team(engine, "me", "..").ok());
  EXPECT_EQ(service.requests().back().target, "/api/teams/%2E%2E/join");
  EXPECT_EQ(config().team_hash, "..") << "the hash itself is stored as sent";
}

TEST_F(RankingCommands, NoLockIsHeldWhileTheRequestRuns) {
  // The double takes the ranking lock while it answers; a command holding it would stall until
  // its request timed out and fail.
  service.on_request([this] { (void)engine.lock()->config; });
  // One reply serves all four commands, because the double keeps answering with it.
  reply(200, R"({"team_hash":"t1","team_name":"Blue"})");
  EXPECT_TRUE(set_username(engine, "me", "Ada").ok());
  EXPECT_TRUE(create_team(engine, "me", "Blue").ok());
  EXPECT_TRUE(join_team(engine, "me", "t1").ok());
  EXPECT_TRUE(leave_team(engine, "me").ok());
}

}  // namespace
}  // namespace uvo
