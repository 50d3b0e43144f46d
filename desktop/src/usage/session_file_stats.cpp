/*
 * Reduces the lines of one transcript to a SessionFileStats. add takes each parsed line and
 * updates counters, per-hour user tallies, per-day tool calls, a table of requests keyed by
 * request id, and a numbering of model names. append folds a later stretch of the same file into
 * this one and remaps its model numbers, so stretches read separately give what one pass would.
 * finish, called once on an rvalue, turns these unordered tallies into the sorted vectors of the
 * result: user hours by day and hour, days with messages and tool calls, models by name, and day
 * tokens by day and model slot.
 */
#include "usage/session_file_stats.hpp"

#include <algorithm>
#include <map>

namespace uvo {
namespace {

// Packs a day and an hour into one key: the hour takes the low five bits, and finish splits the
// key again with >> 5 and & 31. Example: day 3, hour 5 gives 3 * 32 + 5 = 101.
std::int64_t hour_slot(std::int32_t day, int hour) {
  return (std::int64_t{day} << 5) | hour;
}

// Copies the viewed text into an owned string, or clears out when the line has none. A later user
// line without the field therefore wipes an earlier value.
void set_optional_text(std::optional<std::string>& out, const std::optional<std::string_view>& in) {
  if (in)
    out.emplace(*in);
  else
    out.reset();
}

}  // namespace

std::uint64_t SessionFileStats::duration_seconds() const {
  if (parsed_time_count < 2 || !earliest_time || !latest_time) return 0;
  return whole_seconds_between(*earliest_time, *latest_time);
}

std::uint32_t SessionFileAccumulator::intern_model(std::string_view model) {
  // Lines in a row mostly name the same model. The empty name is number 0 and not in the map,
  // which then takes no memory in the many accumulators of files without models.
  if (model_names_[last_model_] == model) return last_model_;
  // Past the fast path, an empty name maps to 0 without touching the map or last_model_.
  if (model.empty()) return 0;
  // model_ids_ has a transparent hash and equality, so the string_view is looked up without
  // building a string.
  if (const auto known = model_ids_.find(model); known != model_ids_.end()) {
    last_model_ = known->second;
  } else {
    // A new name gets the next number. Names are only ever appended, so numbers already stored in
    // requests stay valid.
    last_model_ = static_cast<std::uint32_t>(model_names_.size());
    model_names_.emplace_back(model);
    model_ids_.emplace(model_names_.back(), last_model_);
  }
  return last_model_;
}

void SessionFileAccumulator::note_raw_timestamp(std::string_view text) {
  // Raw texts are compared as strings, not as times, and lines of every type are noted here,
  // including those ignored below.
  if (!first_timestamp_ || text < *first_timestamp_) first_timestamp_.emplace(text);
  if (!last_timestamp_ || text > *last_timestamp_) last_timestamp_.emplace(text);
}

void SessionFileAccumulator::note_time(const UtcDateTime& time) {
  if (!earliest_time_ || time < *earliest_time_) earliest_time_ = time;
  if (!latest_time_ || time > *latest_time_) latest_time_ = time;
  ++parsed_time_count_;
}

void SessionFileAccumulator::add(const JsonlLine& line) {
  if (line.timestamp) note_raw_timestamp(*line.timestamp);
  const bool is_user = line.type == "user";
  // Only user and assistant lines go on past their raw time-stamp.
  if (!is_user && line.type != "assistant") return;
  const std::optional<UtcDateTime> time = line.parsed_time();
  if (time) note_time(*time);

  if (is_user) {
    ++user_count_;
    if (time) {
      ++user_hours_[hour_slot(time->day, time->hour())];
      // This is the day of the first timed user line in add order, not the earliest day. finish
      // puts undated tool calls and tokens on it.
      if (!first_user_day_) first_user_day_ = time->day;
    }
    user_seen_ = true;
    // Until a prompt is found, each user line overwrites cwd and branch. They end as those of the
    // prompt line, or of the last user line when no line has a prompt.
    if (!prompt_found_) {
      if (const auto prompt = line.first_prompt()) {
        first_prompt_.emplace(*prompt);
        prompt_found_ = true;
      }
      set_optional_text(cwd_, line.cwd);
      set_optional_text(git_branch_, line.git_branch);
    }
    return;
  }

  const std::uint64_t tool_uses = line.tool_use_count();
  if (tool_uses > 0) {
    if (time)
      dated_tool_calls_[time->day] += tool_uses;
    else
      undated_tool_calls_ += tool_uses;
  }
  // Assistant lines without a request id add only their time and tool calls.
  if (!line.request_id) return;
  RequestRecord record;
  record.usage = line.usage();
  record.model = intern_model(line.model());
  if (time) record.day = time->day;
  // insert_or_assign lets the last line of a request id replace earlier ones. A request spread
  // over several lines counts once, with its last usage, model and day.
  requests_.insert_or_assign(std::string(*line.request_id), record);
}

void SessionFileAccumulator::append(SessionFileAccumulator&& later) {
  user_count_ += later.user_count_;
  for (const auto& [slot, count] : later.user_hours_) user_hours_[slot] += count;
  // The earlier stretch's first user day wins; the later one fills in only when this stretch had
  // no timed user line.
  if (!first_user_day_) first_user_day_ = later.first_user_day_;

  // The prompt, working folder and branch come from the first user line with a prompt, or
  // from the last user line when no line has one.
  if (!prompt_found_ && later.user_seen_) {
    // Taking the later state whole keeps the rule of add. If the later stretch found a prompt, it
    // is the file's first prompt; if not, its cwd and branch come from its last user line.
    prompt_found_ = later.prompt_found_;
    first_prompt_ = std::move(later.first_prompt_);
    cwd_ = std::move(later.cwd_);
    git_branch_ = std::move(later.git_branch_);
  }
  user_seen_ = user_seen_ || later.user_seen_;

  if (later.first_timestamp_) note_raw_timestamp(*later.first_timestamp_);
  if (later.last_timestamp_) note_raw_timestamp(*later.last_timestamp_);
  if (later.earliest_time_ && (!earliest_time_ || *later.earliest_time_ < *earliest_time_)) {
    earliest_time_ = later.earliest_time_;
  }
  if (later.latest_time_ && (!latest_time_ || *later.latest_time_ > *latest_time_)) {
    latest_time_ = later.latest_time_;
  }
  parsed_time_count_ += later.parsed_time_count_;

  for (const auto& [day, count] : later.dated_tool_calls_) dated_tool_calls_[day] += count;
  undated_tool_calls_ += later.undated_tool_calls_;

  // A request seen again later in the file is represented by its last line.
  std::vector<std::uint32_t> model_map(later.model_names_.size());
  for (std::size_t i = 0; i < later.model_names_.size(); ++i) {
    model_map[i] = intern_model(later.model_names_[i]);
  }
  for (auto& [id, record] : later.requests_) {
    record.model = model_map[record.model];
    // When the same id is in both stretches, the later record replaces the earlier, as in add.
    requests_.insert_or_assign(id, record);
  }
}

// Consumes the accumulator: its strings are moved into the result.
SessionFileStats SessionFileAccumulator::finish(std::string session_id, bool is_main) && {
  SessionFileStats stats;
  stats.session_id = std::move(session_id);
  stats.is_main = is_main;
  stats.user_count = user_count_;
  stats.request_count = requests_.size();
  stats.first_prompt = std::move(first_prompt_);
  stats.cwd = std::move(cwd_);
  stats.git_branch = std::move(git_branch_);
  stats.first_timestamp = std::move(first_timestamp_);
  stats.last_timestamp = std::move(last_timestamp_);
  stats.earliest_time = earliest_time_;
  stats.latest_time = latest_time_;
  stats.parsed_time_count = parsed_time_count_;

  std::map<std::int32_t, DayTally> days;
  stats.user_hours.reserve(user_hours_.size());
  for (const auto& [slot, count] : user_hours_) {
    // Unpacks the hour_slot key; each user line also counts as a message of its day.
    const auto day = static_cast<std::int32_t>(slot >> 5);
    stats.user_hours.push_back({day, static_cast<std::uint8_t>(slot & 31), count});
    days[day].messages += count;
  }
  // user_hours_ is unordered, so the list is sorted by the packed key, which gives ascending (day,
  // hour).
  std::sort(stats.user_hours.begin(), stats.user_hours.end(), [](const auto& a, const auto& b) {
    return hour_slot(a.day, a.hour) < hour_slot(b.day, b.hour);
  });

  // Tool calls and tokens without a time of their own fall on the day of the first timed
  // user line; without one they fall nowhere.
  for (const auto& [day, count] : dated_tool_calls_) days[day].tool_calls += count;
  if (undated_tool_calls_ > 0 && first_user_day_)
    days[*first_user_day_].tool_calls += undated_tool_calls_;

  // Models are listed by name, so that the result does not depend on the order of the requests.
  std::vector<std::uint32_t> by_name(model_names_.size());
  // by_name lists model numbers ordered by name. Number 0, the empty name, sorts first but is
  // never marked used, because requests with model 0 are skipped below.
  for (std::uint32_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
  std::sort(by_name.begin(), by_name.end(),
            [&](std::uint32_t a, std::uint32_t b) { return model_names_[a] < model_names_[b]; });
  std::vector<ModelTotals> totals_by_model(model_names_.size());
  std::vector<bool> model_used(model_names_.size(), false);
  std::map<std::pair<std::int32_t, std::uint32_t>, std::uint64_t> day_tokens;  // model by number
  for (const auto& [id, record] : requests_) {
    // Every request with a day counts as a message that day, with or without usage or model.
    // Undated requests count only in request_count.
    if (record.day) days[*record.day].messages += 1;
    if (!record.usage || record.model == 0) continue;
    model_used[record.model] = true;
    const JsonlTokenUsage& usage = *record.usage;
    ModelUsage& totals = totals_by_model[record.model].usage;
    totals.inputTokens += usage.input_tokens;
    totals.outputTokens += usage.output_tokens;
    totals.cacheReadInputTokens += usage.cache_read_input_tokens;
    totals.cacheCreationInputTokens += usage.cache_creation_input_tokens;
    // Tokens of an undated request fall on the first timed user day; with none, they go only into
    // the model totals.
    const std::optional<std::int32_t> day = record.day ? record.day : first_user_day_;
    if (day) {
      day_tokens[{*day, record.model}] += usage.input_tokens + usage.output_tokens +
                                          usage.cache_read_input_tokens +
                                          usage.cache_creation_input_tokens;
    }
  }
  // slot_of maps a model number to its position in stats.models, which is in name order. Example:
  // names "", "b", "a" with both used give by_name 0, 2, 1, so slot_of[2] = 0 and slot_of[1] = 1.
  std::vector<std::uint32_t> slot_of(model_names_.size(), 0);
  for (const std::uint32_t model : by_name) {
    if (!model_used[model]) continue;
    slot_of[model] = static_cast<std::uint32_t>(stats.models.size());
    stats.models.push_back({model_names_[model], totals_by_model[model].usage});
  }
  for (const auto& [key, tokens] : day_tokens)
    stats.day_tokens.push_back({key.first, slot_of[key.second], tokens});
  // day_tokens was ordered by model number, and after mapping to slots the order can differ. In
  // the example above, (d, 1) before (d, 2) becomes slot 1 before slot 0, so the list is sorted
  // again.
  std::sort(stats.day_tokens.begin(), stats.day_tokens.end(),
            [](const DayModelTally& a, const DayModelTally& b) {
              return std::pair(a.day, a.model) < std::pair(b.day, b.model);
            });
  // days is a std::map, so the days come out in ascending order.
  stats.days.reserve(days.size());
  for (const auto& [day, tally] : days)
    stats.days.push_back({day, tally.messages, tally.tool_calls});
  return stats;
}

}  // namespace uvo
