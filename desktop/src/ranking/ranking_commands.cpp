/*
 * Implements the ranking page commands. Each one builds a small JSON body, sends it through
 * request_json without holding any lock, and answers the decoded reply as compact JSON or its
 * error text. Only after the service accepts the request does record_change take the engine lock.
 * For team creation and joining, the reply must also carry the needed text members. record_change
 * then applies a change to a copy of the identity and saves it through set_config. A failed
 * request leaves the stored identity as it was.
 */
#include "ranking/ranking_commands.hpp"

#include <functional>
#include <string>

#include "ranking/ranking_client.hpp"

namespace uvo {
namespace {

using ConfigChange = std::function<void(RankingConfig&)>;

// A string member of a reply object; any other type counts as missing.
const std::string* string_member(const nlohmann::json& reply, const char* key) {
  // A reply that is not an object, such as an array or a bare string, has no members to look up.
  if (!reply.is_object()) return nullptr;
  const auto found = reply.find(key);
  // The pointer points into the reply's own value. It stays valid while that reply lives, which
  // covers the change applied inside record_change.
  return found != reply.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                    : nullptr;
}

CommandResult reply_of(const ServiceReply& reply) {
  return reply.ok() ? CommandResult::value(reply.value->dump()) : CommandResult::error(reply.error);
}

// Records an accepted change: copy, change, set and save under the lock, which is held for
// nothing else. A marked lock fails the command; the identity then stays as it was.
CommandResult record_change(PoisonMutex<RankingEngine>& engine, const ConfigChange& change,
                            const ServiceReply& reply) {
  // Everything up to set_config happens under one guard. The network call was already made, so the
  // lock is never held across it.
  try {
    auto guard = engine.lock();
    RankingConfig config = guard->config;
    change(config);
    guard->set_config(config);
  } catch (const PoisonedLockError& e) {
    // The service has already accepted the change, but the command still fails, and its reply is
    // not passed on.
    return CommandResult::error(e.what());
  }
  return reply_of(reply);
}

std::string user_path(std::string_view user_hash) {
  // The hash fills exactly one segment: for example "a/b" is sent as "a%2Fb".
  return "/api/users/" + encode_path_segment(user_hash);
}

}  // namespace

CommandResult set_username(PoisonMutex<RankingEngine>& engine, std::string_view user_hash,
                           std::string_view username) {
  const nlohmann::json body = {{"username", username}};
  const ServiceReply reply = request_json("PUT", user_path(user_hash) + "/username", &body);
  if (!reply.ok()) return reply_of(reply);
  // The lambda captures `username` by reference. This works because record_change calls it before
  // this function returns.
  return record_change(
      engine, [&](RankingConfig& config) { config.username = std::string(username); }, reply);
}

CommandResult get_my_ranking(std::string_view user_hash) {
  return reply_of(request_json("GET", user_path(user_hash), nullptr));
}

CommandResult create_team(PoisonMutex<RankingEngine>& engine, std::string_view user_hash,
                          std::string_view team_name) {
  const nlohmann::json body = {{"team_name", team_name}, {"user_hash", user_hash}};
  const ServiceReply reply = request_json("POST", "/api/teams", &body);
  if (!reply.ok()) return reply_of(reply);
  const std::string* new_hash = string_member(*reply.value, "team_hash");
  const std::string* new_name = string_member(*reply.value, "team_name");
  // A 2xx reply without both text members is still answered as success, but nothing is recorded.
  if (!new_hash || !new_name) return reply_of(reply);
  return record_change(
      engine,
      [&](RankingConfig& config) {
        config.team_hash = *new_hash;
        config.team_name = *new_name;
      },
      reply);
}

CommandResult join_team(PoisonMutex<RankingEngine>& engine, std::string_view user_hash,
                        std::string_view team_hash) {
  const nlohmann::json body = {{"user_hash", user_hash}};
  const ServiceReply reply =
      request_json("POST", "/api/teams/" + encode_path_segment(team_hash) + "/join", &body);
  if (!reply.ok()) return reply_of(reply);
  const std::string* new_name = string_member(*reply.value, "team_name");
  if (!new_name) return reply_of(reply);
  return record_change(
      engine,
      [&](RankingConfig& config) {
        // The hash comes from the argument, not from the reply; only the name is taken from the
        // service.
        config.team_hash = std::string(team_hash);
        config.team_name = *new_name;
      },
      reply);
}

CommandResult leave_team(PoisonMutex<RankingEngine>& engine, std::string_view user_hash) {
  const nlohmann::json body = {{"user_hash", user_hash}};
  const ServiceReply reply = request_json("POST", "/api/teams/leave", &body);
  if (!reply.ok()) return reply_of(reply);
  // Any accepted reply clears the team, whatever the reply contains.
  return record_change(
      engine,
      [](RankingConfig& config) {
        config.team_hash.reset();
        config.team_name.reset();
      },
      reply);
}

}  // namespace uvo
