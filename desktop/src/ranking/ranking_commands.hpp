// The page commands that call the ranking service for the user: username, own ranking, teams.
// Each sends its request without holding the ranking lock, and takes the lock only to record an
// accepted change in the identity and save it. They answer the service's decoded reply as
// compact JSON, or fail with "Network error: {e}", "Server error: {body}", "Parse error: {e}" or
// "poisoned lock: another task failed inside". Path parameters are percent-encoded.
#pragma once

#include <string_view>

#include "common/command_result.hpp"
#include "common/poison_mutex.hpp"
#include "ranking/ranking.hpp"

namespace uvo {

// PUT /api/users/{userHash}/username; on success `username` becomes the identity's name.
CommandResult set_username(PoisonMutex<RankingEngine>& engine, std::string_view user_hash,
                           std::string_view username);

// GET /api/users/{userHash}; the service's user record, passed on unchanged.
CommandResult get_my_ranking(std::string_view user_hash);

// POST /api/teams; records the reply's "team_hash" and "team_name" when both are texts.
CommandResult create_team(PoisonMutex<RankingEngine>& engine, std::string_view user_hash,
                          std::string_view team_name);

// POST /api/teams/{teamHash}/join; records `team_hash` and the reply's "team_name" when that
// is a text.
CommandResult join_team(PoisonMutex<RankingEngine>& engine, std::string_view user_hash,
                        std::string_view team_hash);

// POST /api/teams/leave; clears the team.
CommandResult leave_team(PoisonMutex<RankingEngine>& engine, std::string_view user_hash);

}  // namespace uvo
