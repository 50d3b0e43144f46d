// The leaderboard command: reply reading, row conversion, texts and log lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "common/read_file.hpp"
#include "ranking/leaderboard.hpp"
#include "ranking/ranking_client.hpp"
#include "support/ranking_double.hpp"
#include "support/temp_home.hpp"

namespace uvo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Path the leaderboard command requests. The reply is registered for this bare path, while the
// request target checked in one test also carries `?scope=individual&limit=50`.
constexpr const char* kPath = "/api/leaderboard/weighted";

// Gives an empty string when the log cannot be read, so a missing log fails the substring checks
// rather than throwing.
std::string read_all(const std::filesystem::path& path) {
  return read_whole_file(path).value_or("");
}

// Inserts `rank`, `username` and `value` as raw JSON text. Callers therefore quote strings
// themselves (`"\"a\""`) and can pass forms such as `3.0` or `-0` that the reader must reject. An
// empty `username` leaves the member out entirely. For example, `entry("1", "\"a\"", "2")` gives
// `{"rank":1,"user_hash":"h","username":"a","value":2}`.
std::string entry(const std::string& rank, const std::string& username, const std::string& value) {
  return R"({"rank":)" + rank + R"(,"user_hash":"h")" +
         (username.empty() ? "" : ",\"username\":" + username) + R"(,"value":)" + value + "}";
}

// Each case pins one conversion rule. 12.9 becomes 12 points, cut toward zero. The negative -3
// becomes 0. 1e20 clamps to the largest 64-bit value. 18446744073709549568.0, the largest double
// below 2^64, converts exactly. A missing username becomes `User #` plus the rank, while an empty
// one stays empty. `games_played` is 0 in every case.
TEST(LeaderboardRows, NamesAndPointsAreConverted) {
  struct Case {
    std::optional<std::string> username;
    std::uint64_t rank;
    double value;
    LeaderboardRow row;
  } cases[] = {
      {"ada", 1, 12.9, {"ada", 12, 0}},
      {std::nullopt, 7, 0.99, {"User #7", 0, 0}},
      {"", 2, -3, {"", 0, 0}},
      {"five", 3, 5, {"five", 5, 0}},
      {"huge", 4, 1e20, {"huge", 18446744073709551615u, 0}},
      {"edge", 5, 18446744073709549568.0, {"edge", 18446744073709549568u, 0}},
  };
  // Entries and expected rows are built side by side, so the comparison also checks that
  // conversion keeps the input order.
  std::vector<RankingLeaderboardEntry> entries;
  std::vector<LeaderboardRow> expected;
  for (const auto& c : cases) {
    entries.push_back({c.rank, "h", c.username, c.value});
    expected.push_back(c.row);
  }
  EXPECT_EQ(to_leaderboard_rows(entries), expected);
  // Rows are written with the keys username, points and games_played in that order, and the quote
  // inside a name is escaped.
  EXPECT_EQ(
      serialize_rows({{"a\"b", 1, 0}, {"User #2", 0, 0}}),
      R"([{"username":"a\"b","points":1,"games_played":0},{"username":"User #2","points":0,"games_played":0}])");
  EXPECT_EQ(serialize_rows({}), "[]");
}

// The reply is read in two forms. The object form holds `entries` and `total_count` in any order
// and ignores unknown members. The array form holds exactly two elements, each entry being [rank,
// user_hash, username, value]. `rank` and `total_count` accept only plain digits within 64 bits,
// so fractions, signs, exponents and `-0` fail. `value` accepts whole numbers beyond 64 bits.
// Duplicate keys, nesting at level 128, trailing text and an empty body all fail.
TEST(LeaderboardReply, ReadingRules) {
  const std::string good_entry = entry("1", "\"a\"", "2");
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {R"({"entries":[)" + good_entry + R"(],"total_count":1})", true},
      {R"({"extra":{"x":[1]},"total_count":1,"entries":[{"z":0,"value":2.5,"user_hash":"h","rank":1}]})",
       true},
      {R"([[[1,"h",null,2]],1])", true},
      {R"({"entries":[)" + entry("1", "null", "-2") + R"(],"total_count":18446744073709551615})",
       true},
      {R"({"entries":[)" + good_entry + "]}", false},  // no total_count
      {R"({"entries":[)" + entry("3.0", "", "1") + R"(],"total_count":1})", false},  // fraction
      {R"({"entries":[)" + entry("-1", "", "1") + R"(],"total_count":1})", false},   // sign
      {R"({"entries":[)" + entry("1e2", "", "1") + R"(],"total_count":1})", false},  // exponent
      {R"({"entries":[)" + entry("-0", "", "1") + R"(],"total_count":1})", false},   // sign of 0
      {R"({"entries":[],"total_count":-0})", false},
      {R"({"entries":[)" + entry("18446744073709551616", "", "1") + R"(],"total_count":1})",
       false},  // beyond 64 bits
      // Whole numbers beyond 64 bits where a float is read, as a JavaScript service writes them.
      {R"({"entries":[)" + entry("1", "", "18446744073709552000") + R"(],"total_count":1})", true},
      {R"({"entries":[)" + entry("1", "", "-9223372036854775809") + R"(],"total_count":1})", true},
      {R"({"entries":[)" + entry("1", "\"-0 18446744073709552000\"", "-0") +
           R"(],"total_count":1,"x":[18446744073709552000,-0,1e400]})",
       false},  // 1e400 is beyond every double
      {R"({"entries":[)" + entry("1", "\"-0 18446744073709552000\"", "-0") +
           R"(],"total_count":1,"x":[18446744073709552000,-0]})",
       true},
      {R"({"entries":[],"total_count":1,"x":)" + std::string(126, '[') + std::string(126, ']') +
           "}",
       true},
      {R"({"entries":[],"total_count":1,"x":)" + std::string(127, '[') + std::string(127, ']') +
           "}",
       false},  // an array at level 128
      {R"({"entries":[{"rank":1,"user_hash":null,"value":1}],"total_count":1})", false},
      {R"({"entries":[{"rank":1,"user_hash":"h"}],"total_count":1})", false},  // no value
      {R"({"entries":[)" + entry("1", "7", "1") + R"(],"total_count":1})",
       false},  // username a number
      {R"({"entries":[)" + entry("1", "", "\"1\"") + R"(],"total_count":1})", false},
      {R"({"entries":[],"entries":[],"total_count":1})", false},
      {R"({"entries":[{"rank":1,"rank":1,"user_hash":"h","value":1}],"total_count":1})", false},
      {R"({"entries":{},"total_count":1})", false},
      {R"([[[1,"h",null]],1])", false},  // array form missing an element
      {R"([[],1,2])", false},            // array form with an extra element
      {R"({"entries":[],"total_count":1} x)", false},
      {"", false},
  };
  // A case counts as rejected only when `JsonReadError` is thrown. Any other exception escapes and
  // fails the test, and the body is printed with a mismatch.
  for (const auto& c : cases) {
    bool ok = true;
    try {
      RankingLeaderboardResponse::parse(c.body);
    } catch (const JsonReadError&) {
      ok = false;
    }
    EXPECT_EQ(ok, c.ok) << c.body;
  }
}

// Each test gets a fresh home with its log folder, plus a ranking double whose address serves as
// the API base. The member order matters because `base` reads `service` during construction.
class LeaderboardCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Logging is reset before and after each test, so the log folder installed here does not leak
    // into later tests.
    log::reset_for_tests();
    // `install_log_folder` reports success as `std::nullopt`, so anything else stops the test.
    ASSERT_EQ(log::install_log_folder(home.path() / "logs"), std::nullopt);
  }
  void TearDown() override { log::reset_for_tests(); }
  std::string log_text() const { return read_all(home.path() / "logs" / "uvo.log"); }

  test::TempHome home;
  test::RankingDouble service;
  test::ScopedApiBase base{service.base()};
};

// Ranks run from 60 down to 1 with values such as 60.5. The rows must keep the service's order,
// with 60.5 cut to 60 points and the absent name becoming `User #60`. All 60 rows come back even
// though the request asks for a limit of 50.
TEST_F(LeaderboardCommand, RowsFollowTheServiceOrderAndAreLogged) {
  std::string entries;
  for (int i = 60; i >= 1; --i)
    entries +=
        (entries.empty() ? "" : ",") + entry(std::to_string(i), "", std::to_string(i) + ".5");
  service.reply_to("GET", kPath, {200, R"({"entries":[)" + entries + R"(],"total_count":60})"});
  const CommandResult result = get_leaderboard();
  ASSERT_TRUE(result.ok()) << result.text();
  // `dump()` of a parsed object writes its keys alphabetically, so this check covers content only.
  // The `StartsWith` check below covers the raw key order.
  const auto rows = nlohmann::json::parse(result.text());
  ASSERT_EQ(rows.size(), 60u);
  EXPECT_EQ(rows[0].dump(), R"({"games_played":0,"points":60,"username":"User #60"})");
  EXPECT_EQ(rows[59]["username"], "User #1");
  EXPECT_THAT(result.text(),
              StartsWith(R"([{"username":"User #60","points":60,"games_played":0},)"));
  EXPECT_EQ(service.requests().back().target,
            "/api/leaderboard/weighted?scope=individual&limit=50");
  EXPECT_THAT(log_text(),
              HasSubstr("[uvo_desktop][INFO] [get_leaderboard] Fetching from ranking API: " +
                        service.base() + "/api/leaderboard/weighted?scope=individual&limit=50\n"));
  EXPECT_THAT(
      log_text(),
      HasSubstr("[uvo_desktop][INFO] [get_leaderboard] Retrieved 60 entries from ranking API\n"));
}

TEST_F(LeaderboardCommand, EmptyListIsAnEmptyArray) {
  service.reply({200, R"({"entries":[],"total_count":0})"});
  const CommandResult result = get_leaderboard();
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.text(), "[]");
  EXPECT_THAT(log_text(), HasSubstr("[get_leaderboard] Retrieved 0 entries from ranking API\n"));
}

TEST_F(LeaderboardCommand, ValuesBeyond64BitsGiveTheLargestPoints) {
  service.reply({200, R"({"entries":[)" + entry("1", "\"js\"", "18446744073709552000") +
                          R"(],"total_count":1})"});
  EXPECT_EQ(get_leaderboard().text(),
            R"([{"username":"js","points":18446744073709551615,"games_played":0}])");
}

// The 1500-character body is cut to 1000 characters plus an ellipsis. The newline and `[forged]`
// fall past the cut, so no extra log line can begin with `[forged]`. A parse error quoting a
// 5000-character token is cut the same way, keeping the text under 1200 bytes.
TEST_F(LeaderboardCommand, LongAndOversizedBodiesGiveShortTextsAndLines) {
  service.reply({502, std::string(1500, 'x') + "\n[forged]", "text/plain"});
  const std::string excerpt = std::string(1000, 'x') + "\u2026";
  EXPECT_EQ(get_leaderboard().text(), "Failed to fetch leaderboard: 502 Bad Gateway - " + excerpt);
  EXPECT_THAT(log_text(), HasSubstr("[get_leaderboard] Non-success status 502 Bad Gateway body " +
                                    excerpt + "\n"));

  service.reply({200, R"({"entries":[{"rank":")" + std::string(5000, 'r') +
                          R"(","user_hash":"h","value":1}],"total_count":1})"});
  const std::string text = get_leaderboard().text();
  EXPECT_THAT(text, StartsWith("Failed to parse leaderboard response: "));
  EXPECT_THAT(text, HasSubstr(std::string(1000, 'r') + "\u2026"));
  EXPECT_LT(text.size(), 1200u);

  // One byte over `kMaxReplyBodyBytes` is refused while reading, before any parsing, and the text
  // names the limit of 8388608 bytes.
  service.reply({200, std::string(kMaxReplyBodyBytes + 1, ' ')});
  EXPECT_EQ(get_leaderboard().text(),
            "Failed to parse leaderboard response: error reading response body: the body is "
            "larger than 8388608 bytes");
  EXPECT_THAT(log_text(), Not(HasSubstr("[forged]")));
}

// Status texts carry the reason phrase. 599 has none, giving `<unknown status code>`, and its
// empty body leaves a trailing `- `. A parse failure and a request that cannot be sent each give
// their own text and a WARN line.
TEST_F(LeaderboardCommand, FailuresGiveTheirTextsAndWarnings) {
  service.reply({500, "oops", "text/plain"});
  CommandResult result = get_leaderboard();
  EXPECT_EQ(result.text(), "Failed to fetch leaderboard: 500 Internal Server Error - oops");
  EXPECT_THAT(log_text(), HasSubstr("[uvo_desktop][WARN] [get_leaderboard] Non-success status 500 "
                                    "Internal Server Error body oops\n"));

  service.reply({599, "", "text/plain"});
  EXPECT_EQ(get_leaderboard().text(), "Failed to fetch leaderboard: 599 <unknown status code> - ");

  service.reply({200, R"({"entries":[)" + entry("3.0", "", "1") + R"(],"total_count":1})"});
  result = get_leaderboard();
  EXPECT_FALSE(result.ok());
  EXPECT_THAT(result.text(), StartsWith("Failed to parse leaderboard response: "));
  EXPECT_THAT(log_text(),
              HasSubstr("[uvo_desktop][WARN] [get_leaderboard] Failed to parse response: "));

  service.reply({200, ""});
  EXPECT_THAT(get_leaderboard().text(), StartsWith("Failed to parse leaderboard response: "));

  // Replaces the fixture's API base with an address that receives no request, for the rest of this
  // test.
  test::ScopedApiBase nowhere("http://127.0.0.1:1");
  result = get_leaderboard();
  EXPECT_FALSE(result.ok());
  EXPECT_THAT(result.text(), StartsWith("Failed to fetch leaderboard: error sending request"));
  EXPECT_THAT(
      log_text(),
      HasSubstr("[uvo_desktop][WARN] [get_leaderboard] Request error: error sending request"));
}

}  // namespace
}  // namespace uvo
