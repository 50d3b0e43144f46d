/*
 * Builds the periodic usage upload and posts it to the ranking service. sync_if_due first copies
 * the points values under the points lock and releases it. It then takes the ranking lock to check
 * the throttle, build the payload from the stats, the user hash and the sharing flags, stamp the
 * attempt and save the record. A spawned task then posts the payload with no lock held. That task
 * logs failures, and for a parsed reply it emits one "badge-unlocked" event per new badge.
 */
#include "ranking/sync.hpp"

#include <charconv>
#include <exception>
#include <initializer_list>
#include <limits>

#include "common/json_layout.hpp"
#include "common/json_record.hpp"
#include "common/log.hpp"
#include "ranking/ranking_client.hpp"

namespace uvo {
namespace {

constexpr std::string_view kLogTarget = "uvo_desktop::stats::ranking";

struct Counter {
  std::string_view name;
  std::uint64_t value;
};

// An object of unsigned counters, in the given order.
void write_counters(JsonLayout& w, std::initializer_list<Counter> members) {
  w.open('{');
  for (const Counter& member : members) {
    w.member(member.name, member.value);
  }
  w.close('}', false);
}

void write_totals(JsonLayout& w, const StatsCache& stats, const SyncPoints& points) {
  std::uint64_t total_tokens = 0;
  // Sums the four token counts of every model, so two models with 100+50 and 10+0 give 160.
  // Unsigned overflow would wrap around.
  for (const auto& [model, usage] : stats.modelUsage) {
    total_tokens += usage.inputTokens + usage.outputTokens + usage.cacheReadInputTokens +
                    usage.cacheCreationInputTokens;
  }
  // The totals are written whatever the sharing flags say. Only the token, daily and hour sections
  // below depend on flags.
  write_counters(w, {{"total_tokens", total_tokens},
                     {"total_messages", stats.totalMessages},
                     {"total_sessions", stats.totalSessions},
                     {"total_tool_calls", tool_call_sum(stats)},
                     {"current_streak", points.current_streak},
                     {"total_points", points.total_points},
                     {"level", points.level}});
}

void write_token_breakdown(JsonLayout& w, const StatsCache& stats) {
  w.map(stats.modelUsage, [&](const ModelUsage& usage) {
    write_counters(w, {{"input", usage.inputTokens},
                       {"output", usage.outputTokens},
                       {"cache_read", usage.cacheReadInputTokens},
                       {"cache_creation", usage.cacheCreationInputTokens}});
  });
}

void write_daily_activity(JsonLayout& w, const StatsCache& stats) {
  w.list(stats.dailyActivity, [&](const DailyActivity& day) { append_json(w.out(), day); });
}

void write_hour_counts(JsonLayout& w, const StatsCache& stats) {
  w.map(stats.hourCounts, [&](std::uint64_t count) { append_json_u64(w.out(), count); });
}

constexpr std::array<std::string_view, 4> kResponseFields = {
    "status", "weighted_score", "prompt_uniqueness_score", "new_badges"};
// The position of each name in kResponseFields is the case number read_response_field switches on,
// so the two must stay in step.
constexpr json_record::RecordShape<4> kResponseShape{
    kResponseFields, "struct SyncResponse", {true, false, false, false}, 1};

void read_response_field(SyncResponse& response, std::size_t index,
                         const simdjson::dom::element& value) {
  switch (index) {
    case 0:
      response.status = json_record::read_string(value);
      break;
    case 1:
      response.weighted_score = json_record::read_f64(value);
      break;
    case 2:
      response.prompt_uniqueness_score = json_record::read_f64(value);
      break;
    case 3:
      response.new_badges = json_record::read_list<std::string>(value, json_record::read_string);
      break;
  }
}

// The points values, copied under the points lock; nullopt when the lock carries the failed mark.
std::optional<SyncPoints> copy_points(PoisonMutex<PointsEngine>& points) {
  try {
    // The guard ends at the return, so the ranking lock is never taken while this one is held.
    const auto engine = points.lock();
    return SyncPoints{engine->state.totalPoints, engine->state.level, engine->state.currentStreak};
  } catch (const PoisonedLockError&) {
    return std::nullopt;
  }
}

// Under the ranking lock: the throttle, the payload, the stamp and the save. Returns the payload
// when a request is due; nullopt when it is not, or when the lock carries the failed mark.
std::optional<std::string> stamp_attempt(PoisonMutex<RankingEngine>& ranking,
                                         const StatsCache& stats, const SyncPoints& points,
                                         const SyncClock& clock) try {
  auto engine = ranking.lock();
  const auto now = clock.monotonic_now();
  // last_sync is empty on the first call of a run, so the first call is always due. duration_cast
  // truncates, so 59.9 seconds count as 59.
  if (engine->last_sync &&
      std::chrono::duration_cast<std::chrono::seconds>(now - *engine->last_sync) < kSyncInterval) {
    return std::nullopt;
  }
  std::string payload;
  try {
    payload =
        build_sync_payload(stats, points, engine->config.user_hash, engine->config.sync_settings);
  } catch (const std::exception& e) {
    log::error(kLogTarget, std::string("[ranking] Failed to serialize payload: ") + e.what());
    return std::nullopt;
  }
  // The attempt is stamped before the request is even sent. A failed post therefore still counts,
  // and the next try waits out the whole interval.
  engine->last_sync = now;
  engine->config.last_synced = utc_rfc3339(clock.utc_now());
  // A failed save is logged inside save; the sync still goes ahead.
  engine->config.save();
  return payload;
} catch (const PoisonedLockError&) {
  return std::nullopt;
}

// Every digit of the whole part (a finite double has up to 309), then two decimals; the point is
// a point whatever the user's locale.
std::string with_two_decimals(double value) {
  // Sign, 309 whole digits, the point and two decimals come to 313 characters. to_chars writes no
  // terminator, so the string is built from the written range.
  constexpr std::size_t kLongest = 1 + (std::numeric_limits<double>::max_exponent10 + 1) + 1 + 2;
  char text[kLongest + 1];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  return std::string(text, written.ptr);
}

}  // namespace

std::string build_sync_payload(const StatsCache& stats, const SyncPoints& points,
                               const std::string& user_hash, const SyncSettings& settings) {
  std::string out;
  JsonLayout w(out, false);
  w.open('{');
  w.member("user_hash", user_hash);
  w.key("sync_settings");
  // The flags are appended as ready-made compact JSON directly after their key.
  out.append(settings.serialize_compact());
  w.key("totals");
  write_totals(w, stats, points);
  // Each optional section is left out entirely when its flag is off, rather than written empty.
  if (settings.tokens) {
    w.key("token_breakdown");
    write_token_breakdown(w, stats);
  }
  if (settings.daily_breakdown) {
    w.key("daily_activity");
    write_daily_activity(w, stats);
  }
  if (settings.hour_activity) {
    w.key("hour_counts");
    write_hour_counts(w, stats);
  }
  w.close('}', false);
  return out;
}

std::optional<SyncResponse> parse_sync_response(std::string_view body) {
  try {
    simdjson::dom::parser parser;
    // Any exception, whether malformed JSON, a wrong member type or a missing required member,
    // makes the reply count as unparsable.
    return json_record::read_record<SyncResponse>(json_record::parse_document(parser, body),
                                                  kResponseShape, read_response_field);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void sync_if_due(PoisonMutex<RankingEngine>& ranking, const StatsCache& stats,
                 PoisonMutex<PointsEngine>& points, std::shared_ptr<EventSink> events,
                 TaskSpawner& tasks, const SyncClock& clock) {
  // Points come first and are released before the ranking lock, so the two locks are never held
  // together.
  const std::optional<SyncPoints> copied = copy_points(points);
  if (!copied) return;
  std::optional<std::string> payload = stamp_attempt(ranking, stats, *copied, clock);
  if (!payload) return;
  // The event sink is moved into the task, whose copy of the shared pointer keeps the sink alive
  // after this caller returns.
  tasks.spawn([events = std::move(events), payload = std::move(*payload)] {
    post_sync_payload(*events, payload);
  });
}

void post_sync_payload(EventSink& events, const std::string& payload) {
  // Passing the payload as the body makes send_http_request mark it as JSON.
  const HttpExchange reply = send_http_request("POST", ranking_url("/api/sync"), payload);
  if (reply.send_error) {
    log::warn(kLogTarget, "[ranking] Sync network error: " + *reply.send_error);
    return;
  }
  if (!is_success_status(reply.status)) {
    log::warn(kLogTarget,
              "[ranking] Sync failed: " + status_text(reply.status) + " - " + reply.body_text());
    return;
  }
  // An unreadable or unparsable reply body ends the task silently: the sync was accepted, but no
  // badges follow.
  if (reply.body_error) return;
  const std::optional<SyncResponse> response = parse_sync_response(reply.body);
  if (!response) return;
  log::info(kLogTarget,
            "[ranking] Synced OK. weighted=" + with_two_decimals(response->weighted_score) +
                ", badges=" + std::to_string(response->new_badges.size()));
  for (const std::string& badge : response->new_badges) {
    std::string id;
    // The event carries the badge as a quoted, escaped JSON string literal.
    append_json_string(id, badge);
    try {
      events.emit("badge-unlocked", std::move(id));
    } catch (...) {
      // A failed emit is dropped; the remaining badges still go out.
    }
  }
}

}  // namespace uvo
