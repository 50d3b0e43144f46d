// The page command "get_leaderboard": the weighted leaderboard of individual users from the
// ranking service, handed to the page as rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_result.hpp"
#include "common/json_read_error.hpp"

namespace uvo {

// One place of the service's leaderboard reply.
struct RankingLeaderboardEntry {
  std::uint64_t rank = 0;
  std::string user_hash;
  std::optional<std::string> username;
  double value = 0.0;
};

// The service's leaderboard reply.
struct RankingLeaderboardResponse {
  std::vector<RankingLeaderboardEntry> entries;
  std::uint64_t total_count = 0;

  // Reads the whole reply body (strict: exact keys, no repeats, whole unsigned numbers for
  // ranks and counts). Throws JsonReadError.
  static RankingLeaderboardResponse parse(std::string_view body);
};

// One row handed to the page.
struct LeaderboardRow {
  std::string username;
  std::uint64_t points = 0;
  std::uint64_t games_played = 0;
  bool operator==(const LeaderboardRow&) const = default;
};

// One row per entry, in the same order: the entry's name or "User #{rank}", the value cut
// toward zero and held within 0 and the largest unsigned 64-bit number.
std::vector<LeaderboardRow> to_leaderboard_rows(
    const std::vector<RankingLeaderboardEntry>& entries);

// The rows as a compact JSON array.
std::string serialize_rows(const std::vector<LeaderboardRow>& rows);

// Fetches GET /api/leaderboard/weighted?scope=individual&limit=50 and answers the rows, or fails
// with "Failed to fetch leaderboard: ..." or "Failed to parse leaderboard response: ...".
CommandResult get_leaderboard();

}  // namespace uvo
