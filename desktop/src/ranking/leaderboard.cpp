/*
 * Fetches the weighted individual leaderboard from the ranking service and turns it into rows for
 * the page. get_leaderboard sends the request, then checks, in order, a transport error, a
 * non-success status, an undeliverable body and a body that fails the strict reader, logging each
 * and answering it as an error result. On success each entry becomes a row of display name, whole
 * points and zero games played, serialized as a compact JSON array. user_hash and total_count are
 * read and checked but not handed on.
 */
#include "ranking/leaderboard.hpp"

#include <array>
#include <limits>

#include "common/json_layout.hpp"
#include "common/json_record.hpp"
#include "common/log.hpp"
#include "ranking/ranking_client.hpp"

namespace uvo {
namespace {

constexpr std::string_view kLeaderboardPath = "/api/leaderboard/weighted?scope=individual&limit=50";

constexpr std::array<std::string_view, 2> kResponseFields = {"entries", "total_count"};
// The index of each name here is the case label that read_entry_field handles for it.
constexpr std::array<std::string_view, 4> kEntryFields = {"rank", "user_hash", "username", "value"};

// Every field is required but `username`; the array forms hold all values.
const json_record::RecordShape<2> kResponseShape{
    kResponseFields, "struct RankingLeaderboardResponse", {true, true}, 2};
// username is the only key not required; the trailing 4 keeps the array form at all four values.
const json_record::RecordShape<4> kEntryShape{
    kEntryFields, "struct RankingLeaderboardEntry", {true, true, false, true}, 4};

void read_entry_field(RankingLeaderboardEntry& entry, std::size_t index,
                      const simdjson::dom::element& value) {
  switch (index) {
    case 0:
      entry.rank = json_record::read_u64(value);
      break;
    case 1:
      entry.user_hash = json_record::read_string(value);
      break;
    case 2:
      // An absent username is what makes to_leaderboard_rows fall back to the rank-based name.
      entry.username = json_record::read_optional_string(value);
      break;
    case 3:
      // Read as a double that may carry a fraction; points_of turns it into whole points.
      entry.value = json_record::read_f64(value);
      break;
  }
}

void read_response_field(RankingLeaderboardResponse& response, std::size_t index,
                         const simdjson::dom::element& value) {
  // With two fields in kResponseShape, any index other than 0 is total_count.
  if (index == 0) {
    response.entries = json_record::read_list<RankingLeaderboardEntry>(
        value, [](const simdjson::dom::element& entry) {
          return json_record::read_record<RankingLeaderboardEntry>(entry, kEntryShape,
                                                                   read_entry_field);
        });
  } else {
    response.total_count = json_record::read_u64(value);
  }
}

std::uint64_t points_of(double value) {
  constexpr double kTwoTo64 = 18446744073709551616.0;
  // The negated test sends zero, negatives and NaN (every comparison with NaN is false) to 0.
  if (!(value > 0.0)) return 0;
  // 2^64 is exact as a double; casting a value at or above it to uint64 is undefined, so it is
  // held at the maximum. Example: 1e20 gives 18446744073709551615, 1234.9 gives 1234.
  if (value >= kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);  // cuts toward zero
}

}  // namespace

RankingLeaderboardResponse RankingLeaderboardResponse::parse(std::string_view body) {
  simdjson::dom::parser parser;
  return json_record::read_record<RankingLeaderboardResponse>(
      json_record::parse_document(parser, body), kResponseShape, read_response_field);
}

std::vector<LeaderboardRow> to_leaderboard_rows(
    const std::vector<RankingLeaderboardEntry>& entries) {
  std::vector<LeaderboardRow> rows;
  rows.reserve(entries.size());
  for (const auto& entry : entries) {
    // An entry of rank 7 with no username becomes "User #7"; games_played is always 0.
    rows.push_back({entry.username ? *entry.username : "User #" + std::to_string(entry.rank),
                    points_of(entry.value), 0});
  }
  return rows;
}

std::string serialize_rows(const std::vector<LeaderboardRow>& rows) {
  std::string out;
  JsonLayout w(out, false);
  w.list(rows, [&](const LeaderboardRow& row) {
    w.open('{');
    w.member("username", row.username);
    w.member("points", row.points);
    w.member("games_played", row.games_played);
    w.close('}', false);
  });
  return out;
}

CommandResult get_leaderboard() {
  const std::string url = ranking_url(kLeaderboardPath);
  log::info(log::kAppTarget, "[get_leaderboard] Fetching from ranking API: " + url);
  // A GET with no request body.
  const HttpExchange exchange = send_http_request("GET", url, std::nullopt);
  if (exchange.send_error) {
    log::warn(log::kAppTarget, "[get_leaderboard] Request error: " + *exchange.send_error);
    return CommandResult::error("Failed to fetch leaderboard: " + *exchange.send_error);
  }
  if (!is_success_status(exchange.status)) {
    // The reply body goes verbatim into both the log and the error text the page receives.
    const std::string status = status_text(exchange.status);
    const std::string body = exchange.body_text();
    log::warn(log::kAppTarget, "[get_leaderboard] Non-success status " + status + " body " + body);
    return CommandResult::error("Failed to fetch leaderboard: " + status + " - " + body);
  }
  std::string parse_error;
  std::vector<LeaderboardRow> rows;
  // A body that could not be delivered is reported as a parse failure.
  if (exchange.body_error) {
    parse_error = *exchange.body_error;
  } else {
    try {
      rows = to_leaderboard_rows(RankingLeaderboardResponse::parse(exchange.body).entries);
    } catch (const JsonReadError& e) {
      // The fixed prefix keeps parse_error non-empty even when what() is empty, so the check below
      // still sees the failure; exceptions other than JsonReadError propagate.
      parse_error = std::string("error decoding response body: ") + e.what();
    }
  }
  if (!parse_error.empty()) {
    log::warn(log::kAppTarget, "[get_leaderboard] Failed to parse response: " + parse_error);
    return CommandResult::error("Failed to parse leaderboard response: " + parse_error);
  }
  log::info(log::kAppTarget, "[get_leaderboard] Retrieved " + std::to_string(rows.size()) +
                                 " entries from ranking API");
  return CommandResult::value(serialize_rows(rows));
}

}  // namespace uvo
