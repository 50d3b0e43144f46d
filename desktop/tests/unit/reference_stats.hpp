// A plain, unoptimised model of the transcript statistics for cross-checking the engine: it
// keeps every time stamp and every assistant record of every file, and aggregates them exactly
// in the order of the rules, with text-keyed maps throughout.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "transcripts/transcript_line.hpp"
#include "transcripts/utc_time.hpp"
#include "usage/records.hpp"

namespace uvo::test {

// One assistant line as read. `timestamp` is empty when the line's time cannot be parsed.
struct ReferenceAssistant {
  std::optional<JsonlTokenUsage> usage;
  std::string model;
  std::optional<std::string> request_id;
  std::uint64_t tool_uses = 0;
  std::optional<UtcDateTime> timestamp;
};

// One transcript. `user_count` counts every user line, including those without a parsed time.
// `first_timestamp` and `last_timestamp` keep raw text and are compared as text.
struct ReferenceFile {
  std::string session_id;
  bool is_main = false;
  std::uint64_t user_count = 0;
  std::vector<UtcDateTime> user_timestamps;
  std::vector<UtcDateTime> all_timestamps;
  std::vector<ReferenceAssistant> assistant_records;
  std::optional<std::string> first_prompt, cwd, git_branch, first_timestamp, last_timestamp;
};

// Copies the view into an owned string so it outlives the line buffer it points into.
inline std::optional<std::string> owned(const std::optional<std::string_view>& text) {
  return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

// A file that cannot be opened yields an empty record with `is_main` false, so it adds nothing to
// any count. Lines split on `\n`, and a `\r` is dropped only from lines ended by `\n`. Empty lines
// and lines that fail to deserialize are skipped.
inline ReferenceFile reference_read(const std::filesystem::path& path, bool is_main) {
  ReferenceFile file;
  std::ifstream in(path, std::ios::binary);
  if (!in) return file;
  const std::string name = path.filename().string();
  // The session id is the name up to the last dot: `s1.jsonl` gives `s1`.
  file.session_id = name.substr(0, name.rfind('.'));
  file.is_main = is_main;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line;
    if (end == std::string::npos) {
      line = text.substr(start);
      end = text.size();
    } else {
      line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    start = end + 1;
    if (line.empty()) continue;
    const auto read = JsonlLine::deserialize(line);
    if (!read) continue;
    if (read->timestamp) {
      const std::string raw(*read->timestamp);
      if (!file.first_timestamp || raw < *file.first_timestamp) file.first_timestamp = raw;
      if (!file.last_timestamp || raw > *file.last_timestamp) file.last_timestamp = raw;
    }
    const auto time = read->parsed_time();
    if (read->type == "user") {
      ++file.user_count;
      if (time) {
        file.user_timestamps.push_back(*time);
        file.all_timestamps.push_back(*time);
      }
      // The first user line sets the prompt, folder and branch together. If that line has no
      // prompt, the next user line overwrites all three.
      if (!file.first_prompt) {
        file.first_prompt = owned(read->first_prompt());
        file.cwd = owned(read->cwd);
        file.git_branch = owned(read->git_branch);
      }
    } else if (read->type == "assistant") {
      if (time) file.all_timestamps.push_back(*time);
      // Every assistant record is kept, repeats of a request id included. Duplicates are removed
      // only when aggregating.
      file.assistant_records.push_back({read->usage(), std::string(read->model()),
                                        owned(read->request_id), read->tool_use_count(), time});
    }
  }
  return file;
}

// Discovery by the rules, with the standard library's folder walk.
inline std::map<std::string, ReferenceFile> reference_read_home(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  std::map<std::string, ReferenceFile> files;
  std::error_code ec;
  // The extension must be exactly lowercase `.jsonl`, and a file named just `.jsonl` is not a
  // transcript.
  auto is_transcript = [](const fs::path& p) {
    std::error_code e;
    return fs::is_regular_file(p, e) && p.has_extension() && p.extension() == ".jsonl" &&
           p.filename() != ".jsonl";
  };
  // Main transcripts sit directly in a project folder, and subagent transcripts sit in
  // `<project>/<folder>/subagents`. Listing errors end a walk silently through `ec`. Keys are full
  // paths, so later loops visit files in path order.
  for (const auto& project : fs::directory_iterator(home / ".claude" / "projects", ec)) {
    if (!fs::is_directory(project.path(), ec)) continue;
    for (const auto& entry : fs::directory_iterator(project.path(), ec)) {
      if (is_transcript(entry.path())) {
        files[entry.path().string()] = reference_read(entry.path(), true);
      } else if (fs::is_directory(entry.path(), ec) &&
                 fs::is_directory(entry.path() / "subagents", ec)) {
        for (const auto& sub : fs::directory_iterator(entry.path() / "subagents", ec)) {
          if (is_transcript(sub.path()))
            files[sub.path().string()] = reference_read(sub.path(), false);
        }
      }
    }
  }
  return files;
}

inline StatsCache reference_aggregate(const std::map<std::string, ReferenceFile>& files) {
  std::map<std::string, std::uint64_t> daily_messages, hours, daily_tools;
  std::map<std::string, std::set<std::string>> daily_sessions;
  std::map<std::string, std::map<std::string, std::uint64_t>> daily_tokens;
  StatsCache stats;
  std::uint64_t longest_count = 0;
  for (const auto& [path, f] : files) {
    // Only main transcripts count as sessions, and only their days gain session ids.
    if (f.is_main) ++stats.totalSessions;
    for (const UtcDateTime& t : f.user_timestamps) {
      const std::string d = format_date(t.day);
      ++daily_messages[d];
      if (f.is_main) daily_sessions[d].insert(f.session_id);
      ++hours[hour_key(t.day, t.hour())];
      if (!stats.firstSessionDate || d < *stats.firstSessionDate) stats.firstSessionDate = d;
    }
    // Every user line counts toward the total, even without a time, but only timed lines reach
    // daily and hourly counts.
    stats.totalMessages += f.user_count;
    // Records are deduplicated by request id, with the last record for an id winning. Records
    // without an id count neither as messages nor toward tokens. For example, ids a, a, b give two
    // messages.
    std::map<std::string, ReferenceAssistant> requests;
    for (const ReferenceAssistant& r : f.assistant_records) {
      if (r.request_id) requests[*r.request_id] = r;
    }
    stats.totalMessages += requests.size();
    for (const auto& [id, r] : requests) {
      if (!r.timestamp) continue;
      const std::string d = format_date(r.timestamp->day);
      ++daily_messages[d];
      if (f.is_main) daily_sessions[d].insert(f.session_id);
    }
    // A record without a time falls back to the day of the file's first timed user line. With no
    // such line, its tools and tokens have no day.
    auto day_of = [&](const ReferenceAssistant& r) -> std::optional<std::string> {
      if (r.timestamp) return format_date(r.timestamp->day);
      if (!f.user_timestamps.empty()) return format_date(f.user_timestamps.front().day);
      return std::nullopt;
    };
    // Tool uses are summed over every record, not deduplicated by request id.
    for (const ReferenceAssistant& r : f.assistant_records) {
      if (r.tool_uses == 0) continue;
      if (const auto d = day_of(r)) daily_tools[*d] += r.tool_uses;
    }
    for (const auto& [id, r] : requests) {
      // Tokens are skipped for a record without usage or model. A day's total adds all four token
      // kinds.
      if (!r.usage || r.model.empty()) continue;
      ModelUsage& m = stats.modelUsage[r.model];
      m.inputTokens += r.usage->input_tokens;
      m.outputTokens += r.usage->output_tokens;
      m.cacheReadInputTokens += r.usage->cache_read_input_tokens;
      m.cacheCreationInputTokens += r.usage->cache_creation_input_tokens;
      if (const auto d = day_of(r)) {
        daily_tokens[*d][r.model] += r.usage->input_tokens + r.usage->output_tokens +
                                     r.usage->cache_read_input_tokens +
                                     r.usage->cache_creation_input_tokens;
      }
    }
    if (f.is_main) {
      const std::uint64_t n = f.user_count + requests.size();
      // The comparison is strict, so on a tie the earlier file in path order keeps the record. The
      // duration spans the earliest to the latest time of any kind and is 0 with fewer than two
      // times.
      if (n > longest_count) {
        longest_count = n;
        std::uint64_t duration = 0;
        if (f.all_timestamps.size() >= 2) {
          const auto [lo, hi] =
              std::minmax_element(f.all_timestamps.begin(), f.all_timestamps.end());
          duration = whole_seconds_between(*lo, *hi);
        }
        stats.longestSession = LongestSession{f.session_id, duration, n};
      }
    }
  }
  // Activity rows cover days with messages or tools. A day that has only tokens gets no activity
  // row.
  std::set<std::string> dates;
  for (const auto& [d, n] : daily_messages) dates.insert(d);
  for (const auto& [d, n] : daily_tools) dates.insert(d);
  for (const std::string& d : dates) {
    stats.dailyActivity.push_back({d, daily_messages.count(d) ? daily_messages[d] : 0,
                                   daily_sessions.count(d) ? daily_sessions[d].size() : 0,
                                   daily_tools.count(d) ? daily_tools[d] : 0});
  }
  for (const auto& [d, models] : daily_tokens) stats.dailyModelTokens.push_back({d, models});
  stats.hourCounts = hours;
  stats.version = 1;
  stats.lastComputedDate = format_date(today_utc());
  return stats;
}

// Lists main transcripts only. Their message count is user lines plus distinct request ids,
// `created` and `modified` are the first and last raw times, and `projectPath` is the folder.
inline std::vector<RecentSession> reference_recent(
    const std::map<std::string, ReferenceFile>& files, std::size_t limit) {
  std::vector<RecentSession> list;
  for (const auto& [path, f] : files) {
    if (!f.is_main) continue;
    std::set<std::string> ids;
    for (const auto& r : f.assistant_records) {
      if (r.request_id) ids.insert(*r.request_id);
    }
    list.push_back({f.session_id, "", f.first_prompt, std::nullopt, f.user_count + ids.size(),
                    f.first_timestamp, f.last_timestamp, f.git_branch, f.cwd});
  }
  // Sorts newest `modified` first as text, with a missing value sorting last as an empty string.
  // The stable sort keeps path order among ties before the list is cut to `limit`.
  std::stable_sort(list.begin(), list.end(), [](const RecentSession& a, const RecentSession& b) {
    return a.modified.value_or("") > b.modified.value_or("");
  });
  if (list.size() > limit) list.resize(limit);
  return list;
}

}  // namespace uvo::test
