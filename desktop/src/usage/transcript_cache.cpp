#include "usage/transcript_cache.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "common/home_dir.hpp"
#include "common/log.hpp"
#include "common/parallel_for.hpp"
#include "usage/aggregate.hpp"
#include "usage/transcript_reader.hpp"

namespace uvo {
namespace {

constexpr std::string_view kLogTarget = "uvo_desktop::stats::jsonl";
// Listing and metadata look-ups are system calls that wait little; beyond this many threads
// they gain little. (Measured on 8 hardware threads with the machine half busy: 5,000
// transcripts scanned in about 9 ms on 4 threads, 7 ms on 8.)
constexpr unsigned kScanThreads = 8;

// One file being read: its stretches, the descriptor they share and, once its last stretch is
// done, its result.
struct FileJob {
  FileJob(const DiscoveredTranscript* file, std::uint64_t size, std::uint64_t stretch_bytes)
      : file(file),
        stretches(FileStretches::over_data(file->path, size, stretch_bytes)),
        tasks_left(stretches.count()) {}

  // Opened by whichever stretch starts first, so that a file is open only while it is read and
  // all stretches read the same file even if the path is replaced meanwhile.
  int descriptor() {
    std::lock_guard<std::mutex> lock(open_mutex);
    if (!tried_open) {
      tried_open = true;
      fd = open_transcript(file->path, out_of_descriptors);
    }
    return fd;
  }

  TranscriptReading finish() {
    if (fd >= 0) ::close(fd);
    if (out_of_descriptors) return {TranscriptReading::Outcome::no_descriptor, {}};
    if (fd < 0 || stretches.read_error()) return {TranscriptReading::Outcome::unreadable, {}};
    if (short_of_memory) {
      log::warn(kLogTarget, "[jsonl] not enough memory to read all of " + file->path +
                                "; the lines read until then count");
    }
    try {
      return {TranscriptReading::Outcome::read,
              std::move(stretches).join().finish(session_id_from_file_name(file->file_name()),
                                                 !file->is_subagent)};
    } catch (const std::bad_alloc&) {
      log::warn(kLogTarget, "[jsonl] not enough memory to read " + file->path);
      return {TranscriptReading::Outcome::read, SessionFileStats{}};
    }
  }

  const DiscoveredTranscript* file;
  FileStretches stretches;
  std::atomic<std::size_t> tasks_left;
  std::mutex open_mutex;
  bool tried_open = false;
  int fd = -1;
  bool out_of_descriptors = false;
  std::atomic<bool> short_of_memory{false};
};

struct StretchTask {
  std::size_t job;
  std::size_t stretch;
};

}  // namespace

std::vector<TranscriptReading> read_transcripts(
    const std::vector<const DiscoveredTranscript*>& files, unsigned threads,
    std::uint64_t stretch_bytes) {
  std::vector<TranscriptReading> results(files.size());
  std::vector<std::unique_ptr<FileJob>> jobs;
  jobs.reserve(files.size());
  for (const DiscoveredTranscript* file : files) {
    jobs.push_back(
        std::make_unique<FileJob>(file, file->meta ? file->meta->size : 0, stretch_bytes));
  }
  // Biggest file first, so that no large file is left for last; a file's stretches one after the
  // other, so that only the files being read are open.
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto size_of = [&](std::size_t i) { return files[i]->meta ? files[i]->meta->size : 0; };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return size_of(a) > size_of(b); });
  std::vector<StretchTask> tasks;
  for (const std::size_t i : order) {
    for (std::size_t k = 0; k < jobs[i]->stretches.count(); ++k) tasks.push_back({i, k});
  }

  // One reader (buffers and parser) per thread, made when the thread takes its first stretch.
  std::vector<std::unique_ptr<TranscriptReader>> readers(worker_count(tasks.size(), threads));
  parallel_for(tasks.size(), threads, [&](std::size_t i, std::size_t worker) {
    FileJob& job = *jobs[tasks[i].job];
    const int fd = job.descriptor();
    // A file too large for the memory there is ends its reading, as a read error does, instead
    // of failing the whole refresh; the reader is made afresh for the next stretch.
    try {
      if (!readers[worker]) readers[worker] = std::make_unique<TranscriptReader>();
      if (fd >= 0) readers[worker]->read(fd, job.stretches, tasks[i].stretch);
    } catch (const std::bad_alloc&) {
      readers[worker].reset();
      job.short_of_memory = true;
    }
    // The thread that completes a file's last stretch finishes the file.
    if (--job.tasks_left == 0) results[tasks[i].job] = job.finish();
  });
  return results;
}

JsonlCache::JsonlCache(unsigned threads, std::uint64_t stretch_bytes)
    : threads_(threads),
      stretch_bytes_(stretch_bytes == 0 ? kStretchBytes : stretch_bytes),
      now_([] { return std::chrono::steady_clock::now(); }) {}

StatsCache JsonlCache::compute() {
  update();
  return stats_;
}

void JsonlCache::prune_file_meta(const PathSet& found) {
  std::erase_if(file_meta_, [&](const auto& entry) { return !found.contains(entry.first); });
}

void JsonlCache::prune_file_stats(const PathSet& found) {
  std::erase_if(file_stats_, [&](const HeldFile& entry) {
    if (found.contains(entry.first)) return false;
    count_out(entry);
    return true;
  });
}

bool JsonlCache::RecentFirst::operator()(const HeldFile* a, const HeldFile* b) const {
  static const std::string kNone;
  const std::string& modified_a = a->second.last_timestamp ? *a->second.last_timestamp : kNone;
  const std::string& modified_b = b->second.last_timestamp ? *b->second.last_timestamp : kNone;
  if (modified_a != modified_b) return modified_a > modified_b;
  return a->first < b->first;
}

void JsonlCache::count_in(const HeldFile& file) {
  aggregate_.add(file.first, file.second);
  if (file.second.is_main) recent_order_.insert(&file);
}

void JsonlCache::count_out(const HeldFile& file) {
  aggregate_.remove(file.first, file.second);
  if (file.second.is_main) recent_order_.erase(&file);
}

void JsonlCache::store(const std::string& path, SessionFileStats&& file, bool count) {
  auto [at, added] = file_stats_.try_emplace(path);
  if (count && !added) count_out(*at);
  at->second = std::move(file);
  if (count) count_in(*at);
}

namespace {

// The paths whose entries stay: those found, and those held below a folder that could not be
// listed, which may still be there.
JsonlCache::PathSet paths_to_keep(const std::vector<DiscoveredTranscript>& files,
                                  const ScanGaps& gaps,
                                  const std::map<std::string, SessionFileStats>& held) {
  JsonlCache::PathSet paths;
  paths.reserve(files.size());
  for (const DiscoveredTranscript& file : files) paths.insert(file.path);
  if (!gaps.unlisted.empty()) {
    for (const auto& entry : held) {
      if (gaps.hides(entry.first)) paths.insert(entry.first);
    }
  }
  return paths;
}

bool same_paths(const std::vector<DiscoveredTranscript>& a,
                const std::vector<DiscoveredTranscript>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].path != b[i].path) return false;
  }
  return true;
}

}  // namespace

bool JsonlCache::update() {
  std::vector<DiscoveredTranscript> found;
  ScanGaps gaps;
  if (const auto home = home_dir()) {
    found = discover_transcripts(*home, std::min(effective_thread_count(threads_), kScanThreads),
                                 &gaps);
  }
  const bool descriptors_short_listing = gaps.out_of_descriptors();

  bool changed = false;
  // After a scan that missed folders, the same paths may hide vanished files.
  const bool same_as_last_scan =
      gaps.unlisted.empty() && !last_scan_had_gaps_ && same_paths(found, last_found_);
  if (!same_as_last_scan) {
    // Files below a folder that could not be listed may still be there: they keep counting.
    const PathSet kept = paths_to_keep(found, gaps, file_stats_);
    const std::size_t held_before = file_stats_.size();
    prune_file_meta(kept);
    prune_file_stats(kept);
    changed = file_stats_.size() < held_before;
    const auto gone = [&](const std::string& path) {
      return !kept.contains(path) && !gaps.hides(path);
    };
    std::erase_if(never_read_, gone);
    std::erase_if(unreadable_, gone);
  }
  if (!descriptors_short_listing) listed_every_folder_ = true;

  std::vector<const DiscoveredTranscript*> to_read;
  std::optional<std::string> unread_without_meta;  // a file that is there, never read
  const bool log_parsing = log::enabled(log::Level::Debug);
  for (std::size_t i = 0; i < found.size(); ++i) {
    const DiscoveredTranscript& file = found[i];
    // Without metadata the file is skipped; what the cache holds for it still counts.
    if (!file.meta) {
      if (!unread_without_meta && !file_stats_.contains(file.path)) unread_without_meta = file.path;
      continue;
    }
    // After every scan the cache holds each file with the metadata that scan saw.
    if (same_as_last_scan && last_found_[i].meta == file.meta) continue;
    const auto held = file_meta_.find(file.path);
    if (held != file_meta_.end() && held->second == *file.meta) continue;
    if (log_parsing) log::debug(kLogTarget, "[jsonl] parsing " + file.path);
    if (before_read_) before_read_(file.path);
    to_read.push_back(&file);
  }

  std::size_t postponed = 0;  // files that found no descriptor
  if (!to_read.empty()) {
    std::vector<TranscriptReading> results = read_transcripts(to_read, threads_, stretch_bytes_);
    // When most files were read, summing all of them afresh is cheaper than taking the old
    // results out one by one.
    const bool recount = to_read.size() * 2 > file_stats_.size();
    for (std::size_t i = 0; i < to_read.size(); ++i) {
      const std::string& path = to_read[i]->path;
      if (results[i].outcome != TranscriptReading::Outcome::read) {
        // Not marked as read: it is tried again at the next refresh, and what the cache holds
        // for it counts until then. Without its metadata the next scan cannot take it for
        // unchanged.
        found[static_cast<std::size_t>(to_read[i] - found.data())].meta.reset();
        const bool held = file_stats_.contains(path);
        if (results[i].outcome == TranscriptReading::Outcome::no_descriptor) {
          if (!held) never_read_.insert(path);
          ++postponed;
        } else if (!held) {
          // Counts for nothing, as a file that is not a transcript.
          store(path, SessionFileStats{}, !recount);
          unreadable_.insert(path);
          changed = true;
        }
        continue;
      }
      if (!never_read_.empty()) never_read_.erase(path);
      if (!unreadable_.empty()) unreadable_.erase(path);
      file_meta_[path] = *to_read[i]->meta;
      store(path, std::move(results[i].stats), !recount);
      changed = true;
    }
    if (recount && changed) {
      aggregate_.clear();
      recent_order_.clear();
      for (const HeldFile& file : file_stats_) count_in(file);
    }
  }
  // Descriptors run short for a while (another program leaks them, or the limit is low): said
  // once, not at every refresh while it lasts.
  const bool short_of_descriptors = descriptors_short_listing || postponed > 0;
  if (short_of_descriptors && !out_of_descriptors_) {
    log::warn(kLogTarget,
              "[jsonl] too many open files: what could not be read is read at the next refresh");
  }
  out_of_descriptors_ = short_of_descriptors;
  note_unreadable(unread_without_meta, gaps);
  last_found_ = std::move(found);
  last_scan_had_gaps_ = !gaps.unlisted.empty();

  if (changed) stats_ = aggregate_.record(today_utc());
  return changed;
}

std::optional<std::string> JsonlCache::first_unread_unreadable(
    const std::optional<std::string>& unread_without_meta, const ScanGaps& gaps) const {
  if (!unreadable_.empty()) return *unreadable_.begin();
  if (unread_without_meta) return unread_without_meta;
  for (const UnlistedFolder& folder : gaps.unlisted) {
    if (folder.for_want_of_descriptors()) continue;
    // A folder that holds files read before was listed before: what it held still counts.
    const auto below = file_stats_.lower_bound(folder.path);
    if (below == file_stats_.end() || !below->first.starts_with(folder.path)) return folder.path;
  }
  return std::nullopt;
}

void JsonlCache::note_unreadable(const std::optional<std::string>& unread_without_meta,
                                 const ScanGaps& gaps) {
  const std::optional<std::string> unreadable = first_unread_unreadable(unread_without_meta, gaps);
  if (!unreadable) {
    unreadable_since_.reset();
    waiting_for_unreadable_ = false;
    return;
  }
  const auto now = now_();
  if (!unreadable_since_) {
    unreadable_since_ = now;
    log::warn(kLogTarget, "[jsonl] cannot read " + *unreadable + ": tried again at every refresh");
  }
  const bool waited_enough = now - *unreadable_since_ >= kUnreadableWait;
  if (waited_enough && waiting_for_unreadable_) {
    log::warn(kLogTarget,
              "[jsonl] transcripts still unreadable after two minutes: the totals go on without "
              "them");
  }
  waiting_for_unreadable_ = !waited_enough;
}

std::vector<RecentSession> JsonlCache::recent_sessions(std::size_t limit) const {
  std::vector<RecentSession> sessions;
  sessions.reserve(std::min(limit, recent_order_.size()));
  for (const HeldFile* file : recent_order_) {
    if (sessions.size() == limit) break;
    sessions.push_back(RecentSession::from_file_stats(file->second));
  }
  return sessions;
}

RecentSession RecentSession::from_file_stats(const SessionFileStats& file) {
  RecentSession session;
  session.sessionId = file.session_id;
  session.firstPrompt = file.first_prompt;
  session.messageCount = file.message_count();
  session.created = file.first_timestamp;
  session.modified = file.last_timestamp;
  session.gitBranch = file.git_branch;
  session.projectPath = file.cwd;
  return session;
}

}  // namespace uvo
