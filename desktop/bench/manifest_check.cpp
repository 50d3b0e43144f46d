/*
 * Checks the dashboard JSON an engine produced against the manifest's "expected" totals and
 * collects one message per disagreement instead of stopping at the first. Checker gathers the
 * messages: equal prints both sides as JSON, require records a fixed text when its condition
 * fails, and take hands the list over at the end. compare_with_manifest first rejects output that
 * is not an object of exactly the two members. It then checks totals, the sums over the daily
 * lists and hour counts, model usage and tokens, the first date, the longest session and the order
 * of recentSessions. A json exception from a missing member or a wrong type adds a "malformed
 * output" message, and messages recorded before it are kept.
 */
#include "manifest_check.hpp"

#include <algorithm>
#include <cstdint>

namespace uvo::bench {
namespace {

using nlohmann::json;

class Checker {
 public:
  // Both values are turned into JSON only for the message, so T must be something nlohmann::json
  // can hold; got 3 against expected 4 for "totalSessions" records "totalSessions: got 3, expected
  // 4".
  template <class T>
  void equal(const std::string& what, const T& got, const T& expected) {
    if (got == expected) return;
    problems_.push_back(what + ": got " + json(got).dump() + ", expected " + json(expected).dump());
  }
  void require(const std::string& what, bool holds) {
    if (!holds) problems_.push_back(what);
  }
  std::vector<std::string> take() { return std::move(problems_); }

 private:
  std::vector<std::string> problems_;
};

// Adds the unsigned integer under key in each element; a missing key or a value that is not a
// number throws a json exception, which compare_with_manifest turns into a malformed-output
// message.
std::uint64_t sum_member(const json& list, const char* key) {
  std::uint64_t sum = 0;
  for (const json& item : list) sum += item.at(key).get<std::uint64_t>();
  return sum;
}

}  // namespace

std::vector<std::string> compare_with_manifest(const json& dashboard, const json& manifest) {
  Checker check;
  // Exactly two members are allowed, so output with any extra member is rejected before any other
  // check runs.
  if (!dashboard.is_object() || dashboard.size() != 2 || !dashboard.contains("stats") ||
      !dashboard.contains("recentSessions")) {
    check.require("the output is not an object of stats and recentSessions", false);
    return check.take();
  }
  try {
    const json& stats = dashboard.at("stats");
    const json& recent = dashboard.at("recentSessions");
    const json& expected = manifest.at("expected");

    check.equal("version", stats.at("version").get<int>(), 1);
    check.require("lastComputedDate is empty",
                  !stats.at("lastComputedDate").get<std::string>().empty());
    check.equal("totalSessions", stats.at("totalSessions"), expected.at("totalSessions"));
    check.equal("totalMessages", stats.at("totalMessages"), expected.at("totalMessages"));
    // Every generated line carries a parseable time stamp, so the daily lists account for
    // every message, tool call and user line.
    const json& daily = stats.at("dailyActivity");
    check.equal("sum of dailyActivity.messageCount", json(sum_member(daily, "messageCount")),
                expected.at("totalMessages"));
    check.equal("sum of dailyActivity.toolCallCount", json(sum_member(daily, "toolCallCount")),
                expected.at("toolCalls"));
    std::uint64_t hours = 0;
    for (const auto& [key, count] : stats.at("hourCounts").items())
      hours += count.get<std::uint64_t>();
    check.equal("sum of hourCounts", json(hours), expected.at("userLines"));
    check.equal("modelUsage", stats.at("modelUsage"), expected.at("modelUsage"));

    // The expected token total adds every number under every model's usage, whatever its field;
    // the per-day token sums must come to that grand total.
    std::uint64_t expected_tokens = 0;
    for (const auto& [model, usage] : expected.at("modelUsage").items()) {
      for (const auto& [key, value] : usage.items()) expected_tokens += value.get<std::uint64_t>();
    }
    std::uint64_t daily_tokens = 0;
    for (const json& day : stats.at("dailyModelTokens")) {
      for (const auto& [model, count] : day.at("tokensByModel").items())
        daily_tokens += count.get<std::uint64_t>();
    }
    check.equal("sum of dailyModelTokens", daily_tokens, expected_tokens);

    const json& first_date = stats.at("firstSessionDate");
    check.equal("firstSessionDate",
                first_date.is_null() ? std::string() : first_date.get<std::string>(),
                expected.at("firstSessionDate").get<std::string>());
    const json& longest = stats.at("longestSession");
    check.equal("longestSession.messageCount",
                longest.is_null() ? json(0) : longest.at("messageCount"),
                expected.at("longestSessionMessages"));

    const auto mains = expected.at("totalSessions").get<std::uint64_t>();
    // At most 50 recent sessions: 80 main transcripts expect 50, and 12 expect 12.
    check.equal("recentSessions size", static_cast<std::uint64_t>(recent.size()),
                std::min<std::uint64_t>(mains, 50));
    std::string previous;
    bool first = true;
    for (const json& session : recent) {
      // A null modified becomes the empty string, which sorts below every other, so null entries
      // pass the order check only at the end of the list.
      const std::string modified =
          session.at("modified").is_null() ? "" : session.at("modified").get<std::string>();
      check.require("recentSessions not ordered by modified, greatest first",
                    first || modified <= previous);
      check.require("a recent session has an empty sessionId",
                    !session.at("sessionId").get<std::string>().empty());
      previous = modified;
      first = false;
    }
  } catch (const json::exception& e) {
    check.require(std::string("malformed output: ") + e.what(), false);
  }
  return check.take();
}

}  // namespace uvo::bench
