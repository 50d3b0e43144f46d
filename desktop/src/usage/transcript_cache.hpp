// The in-memory transcript cache: what each transcript file contributed when it was last read,
// kept for the whole run so that a refresh reads again only the files that changed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "transcripts/transcript_scan.hpp"
#include "usage/aggregate.hpp"
#include "usage/records.hpp"
#include "usage/session_file_stats.hpp"

namespace uvo {

class JsonlCache {
 public:
  // Files larger than two stretches are read in stretches of this size by several threads.
  static constexpr std::uint64_t kStretchBytes = 8 << 20;

  // An empty cache holding the empty record; touches no file. `threads` is the number of
  // threads that read changed files (0: one per hardware thread).
  explicit JsonlCache(unsigned threads = 0, std::uint64_t stretch_bytes = kStretchBytes);
  // The running aggregate points into the held files: a copy would point into the original.
  JsonlCache(const JsonlCache&) = delete;
  JsonlCache& operator=(const JsonlCache&) = delete;
  JsonlCache(JsonlCache&&) = default;
  JsonlCache& operator=(JsonlCache&&) = default;

  // Scans the transcripts, forgets the vanished ones, reads the new and changed ones and, when
  // anything changed, aggregates all held files into a new record. Gives the current record.
  // Never fails; unreadable folders, files and lines are passed over.
  StatsCache compute();
  // As compute(), without the copy: true when the record was rebuilt.
  bool update();
  const StatsCache& stats() const { return stats_; }
  // False while the record lacks files of this run's scans for want of descriptors (files found
  // but never read yet, or, before any scan could list every folder, whatever an unlisted folder
  // holds), and for up to kUnreadableWait while it lacks files or folders that are there but
  // this run could never read or list (closed to the user, an I/O error, a file renamed between
  // its listing and its reading). The record may then fall short of the user's totals. Files
  // read earlier keep counting, also below a folder that cannot be listed now.
  bool complete() const { return !short_of_descriptors() && !waiting_for_unreadable_; }
  // The first of the two reasons above: files found but never read for want of descriptors.
  bool short_of_descriptors() const { return !listed_every_folder_ || !never_read_.empty(); }
  // The record lacks files or folders that are there but this run could never read or list,
  // however long they have been so.
  bool lacks_unreadable() const { return unreadable_since_.has_value(); }
  // How long the record waits for files and folders that cannot be read, so that a passing
  // failure (a permission changed back, a network file system's hiccup) does not lower the
  // totals, while one that lasts holds nothing back for long.
  static constexpr std::chrono::minutes kUnreadableWait{2};

  // The main transcripts with the greatest `modified` texts, greatest first, at most `limit`.
  std::vector<RecentSession> recent_sessions(std::size_t limit) const;

  using PathSet = std::unordered_set<std::string_view>;
  void prune_file_meta(const PathSet& found);
  void prune_file_stats(const PathSet& found);

  const std::map<std::string, SessionFileStats>& file_stats() const { return file_stats_; }

  // For tests: called with each path after its metadata was taken and before it is read.
  void set_before_read_hook(std::function<void(const std::string&)> hook) {
    before_read_ = std::move(hook);
  }
  // For tests: the clock that measures how long unreadable files have been waited for.
  void set_clock(std::function<std::chrono::steady_clock::time_point()> now) {
    now_ = std::move(now);
  }

 private:
  using HeldFiles = std::map<std::string, SessionFileStats>;
  using HeldFile = HeldFiles::value_type;
  // Greatest `modified` first (absent as the empty text); equal texts in path order, which is
  // the order a stable sort of the held files in path order would leave them in.
  struct RecentFirst {
    bool operator()(const HeldFile* a, const HeldFile* b) const;
  };

  // Take a held file's result in and out of the running aggregate and the recent-session order.
  void count_in(const HeldFile& file);
  void count_out(const HeldFile& file);
  void store(const std::string& path, SessionFileStats&& file, bool count);
  // A file or folder that is there but could not be read or listed, which this run never read:
  // one never read whose reading failed, `unread_without_meta`, or an unlisted folder below which
  // nothing was read. Folders that found no descriptor are left to never_read_.
  std::optional<std::string> first_unread_unreadable(
      const std::optional<std::string>& unread_without_meta, const ScanGaps& gaps) const;
  // Starts, keeps or ends the wait for such files, logging its start and its end.
  void note_unreadable(const std::optional<std::string>& unread_without_meta, const ScanGaps& gaps);

  unsigned threads_;
  std::uint64_t stretch_bytes_;
  StatsCache stats_;
  std::map<std::string, FileMeta> file_meta_;
  HeldFiles file_stats_;
  // Kept in step with file_stats_ (they refer to its entries), so that a refresh after a few
  // changed files only takes their old results out and their new ones in.
  RunningAggregate aggregate_;
  std::set<const HeldFile*, RecentFirst> recent_order_;  // main files only
  // The previous scan. When a scan finds the same paths again, nothing needs pruning, and a file
  // whose metadata equals the previous scan's is unchanged without a look-up.
  std::vector<DiscoveredTranscript> last_found_;
  std::function<void(const std::string&)> before_read_;
  bool out_of_descriptors_ = false;   // the last reading lacked descriptors (logged once)
  bool listed_every_folder_ = false;  // some scan of this run could open every folder
  std::set<std::string> never_read_;  // found, and postponed each time it was to be read
  bool last_scan_had_gaps_ = false;   // the last scan could not list some folder
  // Found, never read, and not readable each time it was to be read: held as a file that counts
  // for nothing, without metadata, so that it is tried again at every refresh.
  std::set<std::string> unreadable_;
  std::function<std::chrono::steady_clock::time_point()> now_;
  // Since when the record has lacked something unreadable, without a break.
  std::optional<std::chrono::steady_clock::time_point> unreadable_since_;
  bool waiting_for_unreadable_ = false;
};

// What reading one transcript gave.
struct TranscriptReading {
  enum class Outcome {
    read,           // `stats` holds what the file's lines accumulate
    unreadable,     // it could not be opened or read to its end, or is no regular file
    no_descriptor,  // it could not be opened for want of descriptors
  };
  Outcome outcome = Outcome::read;
  SessionFileStats stats;
};

// Reads the given files, several at a time and large ones in stretches on several threads, each
// up to the size its metadata gives; gives one result per file, in the same order.
std::vector<TranscriptReading> read_transcripts(
    const std::vector<const DiscoveredTranscript*>& files, unsigned threads,
    std::uint64_t stretch_bytes = JsonlCache::kStretchBytes);

}  // namespace uvo
