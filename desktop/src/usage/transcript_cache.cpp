#include "usage/transcript_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/home_dir.hpp"
#include "common/log.hpp"
#include "usage/aggregate.hpp"
#include "common/parallel_for.hpp"
#include "usage/transcript_reader.hpp"

namespace uvo {
namespace {

constexpr std::string_view kLogTarget = "uvo_desktop::stats::jsonl";
// Listing and metadata look-ups are system calls that wait little; beyond this many threads
// they gain little. (Measured on 8 hardware threads with the machine half busy: 5,000
// transcripts scanned in about 9 ms on 4 threads, 7 ms on 8.)
constexpr unsigned kScanThreads = 8;

int open_for_reading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// One file being read: its stretches, and their results until the last one is done.
struct FileJob {
  std::size_t index = 0;  // in the list of files and of results
  const DiscoveredTranscript* file = nullptr;
  int fd = -1;  // opened up front only for files read in stretches
  std::vector<SessionFileAccumulator> stretches;
  std::atomic<std::size_t> stretches_left{0};
  bool open_failed = false;
};

struct StretchTask {
  FileJob* job;
  std::size_t index;
  std::uint64_t begin;
  std::uint64_t end;
  std::uint64_t bytes;  // expected, for the order of work
};

SessionFileStats finish_job(FileJob& job) {
  if (job.open_failed) return SessionFileStats{};
  SessionFileAccumulator all = std::move(job.stretches[0]);
  for (std::size_t i = 1; i < job.stretches.size(); ++i) all.append(std::move(job.stretches[i]));
  job.stretches.clear();
  return std::move(all).finish(session_id_from_file_name(job.file->file_name()),
                               !job.file->is_subagent);
}

}  // namespace

std::vector<SessionFileStats> read_transcripts(const std::vector<const DiscoveredTranscript*>& files,
                                               unsigned threads, std::uint64_t stretch_bytes) {
  std::vector<SessionFileStats> results(files.size());
  std::vector<std::unique_ptr<FileJob>> jobs;
  std::vector<StretchTask> tasks;
  jobs.reserve(files.size());
  for (const DiscoveredTranscript* file : files) {
    auto job = std::make_unique<FileJob>();
    job->index = jobs.size();
    job->file = file;
    const std::uint64_t size = file->meta ? file->meta->size : 0;
    const std::size_t count = size > 2 * stretch_bytes ? static_cast<std::size_t>(size / stretch_bytes) : 1;
    if (count > 1) {
      // All stretches read the same open file, even if the path is replaced meanwhile.
      job->fd = open_for_reading(file->path);
      if (job->fd < 0) {
        job->open_failed = true;
        jobs.push_back(std::move(job));
        continue;
      }
    }
    job->stretches.resize(count);
    job->stretches_left = count;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t begin = i * stretch_bytes;
      const std::uint64_t end = i + 1 == count ? TranscriptReader::kToEnd : (i + 1) * stretch_bytes;
      tasks.push_back({job.get(), i, begin, end, end == TranscriptReader::kToEnd ? size - begin : end - begin});
    }
    jobs.push_back(std::move(job));
  }
  // Biggest first, so that no large file is left for last.
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const StretchTask& a, const StretchTask& b) { return a.bytes > b.bytes; });

  // One reader (buffers and parser) per thread, made when the thread takes its first stretch.
  std::vector<std::unique_ptr<TranscriptReader>> readers(worker_count(tasks.size(), threads));
  parallel_for(tasks.size(), threads, [&](std::size_t i, std::size_t worker) {
    if (!readers[worker]) readers[worker] = std::make_unique<TranscriptReader>();
    TranscriptReader* reader = readers[worker].get();
    const StretchTask& task = tasks[i];
    FileJob& job = *task.job;
    if (job.fd >= 0) {
      reader->read(job.fd, task.begin, task.end, job.stretches[task.index]);
    } else {
      const int fd = open_for_reading(job.file->path);
      if (fd < 0) {
        job.open_failed = true;
      } else {
        reader->read(fd, task.begin, task.end, job.stretches[task.index]);
        ::close(fd);
      }
    }
    // The thread that completes a file's last stretch joins and finishes the file.
    if (--job.stretches_left == 0) results[job.index] = finish_job(job);
  });

  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i]->fd >= 0) ::close(jobs[i]->fd);
    if (jobs[i]->open_failed) results[i] = SessionFileStats{};
  }
  return results;
}

JsonlCache::JsonlCache(unsigned threads, std::uint64_t stretch_bytes)
    : threads_(threads), stretch_bytes_(stretch_bytes == 0 ? kStretchBytes : stretch_bytes) {}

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

bool same_paths(const std::vector<DiscoveredTranscript>& a, const std::vector<DiscoveredTranscript>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].path != b[i].path) return false;
  }
  return true;
}

}  // namespace

bool JsonlCache::update() {
  std::vector<DiscoveredTranscript> found;
  if (const auto home = home_dir()) found = discover_transcripts(*home, std::min(effective_thread_count(threads_), kScanThreads));

  bool changed = false;
  const bool same_as_last_scan = same_paths(found, last_found_);
  if (!same_as_last_scan) {
    PathSet found_paths;
    found_paths.reserve(found.size());
    for (const DiscoveredTranscript& file : found) found_paths.insert(file.path);
    const std::size_t held_before = file_stats_.size();
    prune_file_meta(found_paths);
    prune_file_stats(found_paths);
    changed = file_stats_.size() < held_before;
  }

  std::vector<const DiscoveredTranscript*> to_read;
  const bool log_parsing = log::enabled(log::Level::Debug);
  for (std::size_t i = 0; i < found.size(); ++i) {
    const DiscoveredTranscript& file = found[i];
    // Without metadata the file is skipped; what the cache holds for it still counts.
    if (!file.meta) continue;
    // After every scan the cache holds each file with the metadata that scan saw.
    if (same_as_last_scan && last_found_[i].meta == file.meta) continue;
    const auto held = file_meta_.find(file.path);
    if (held != file_meta_.end() && held->second == *file.meta) continue;
    if (log_parsing) log::debug(kLogTarget, "[jsonl] parsing " + file.path);
    if (before_read_) before_read_(file.path);
    to_read.push_back(&file);
  }

  if (!to_read.empty()) {
    std::vector<SessionFileStats> results = read_transcripts(to_read, threads_, stretch_bytes_);
    // When most files were read, summing all of them afresh is cheaper than taking the old
    // results out one by one.
    const bool recount = to_read.size() * 2 > file_stats_.size();
    for (std::size_t i = 0; i < to_read.size(); ++i) {
      file_meta_[to_read[i]->path] = *to_read[i]->meta;
      store(to_read[i]->path, std::move(results[i]), !recount);
    }
    if (recount) {
      aggregate_.clear();
      recent_order_.clear();
      for (const HeldFile& file : file_stats_) count_in(file);
    }
    changed = true;
  }
  last_found_ = std::move(found);

  if (changed) stats_ = aggregate_.record(today_utc());
  return changed;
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
