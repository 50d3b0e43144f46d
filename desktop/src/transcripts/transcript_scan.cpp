#include "transcripts/transcript_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <mutex>

#include "common/descriptor_limit.hpp"
#include "common/parallel_for.hpp"

namespace uvo {
namespace {

struct Entry {
  const char* name;    // valid during the callback only
  unsigned char type;  // d_type; DT_UNKNOWN when the file system does not say
};

// Errors that say a folder or file is not there, or is no folder: nothing below it to keep.
bool means_absent(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// The folders a scan could not list, noted from any of its threads.
class GapNotes {
 public:
  void note(std::string path, int error) {
    std::lock_guard<std::mutex> hold(mutex_);
    unlisted_.push_back({std::move(path), error});
  }
  // In path order, without the folders that lie below another one of them (a listing cut short
  // may have let a sub-folder be tried).
  std::vector<UnlistedFolder> take() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::sort(unlisted_.begin(), unlisted_.end(),
              [](const UnlistedFolder& a, const UnlistedFolder& b) { return a.path < b.path; });
    // The paths below a folder follow it directly in path order.
    std::vector<UnlistedFolder> outermost;
    for (UnlistedFolder& folder : unlisted_) {
      if (outermost.empty() || !folder.path.starts_with(outermost.back().path))
        outermost.push_back(std::move(folder));
    }
    unlisted_.clear();
    return outermost;
  }

 private:
  std::mutex mutex_;
  std::vector<UnlistedFolder> unlisted_;
};

// Calls `look` with each entry of an open folder other than "." and ".."; stops at the first
// read error, keeping what was listed, and gives the errno (0 when the whole folder was listed).
// The folder is read directly (no DIR stream, no copied names), which saves system calls and
// allocations.
template <class Look>
int for_each_entry(int fd, Look&& look) {
  alignas(8) char buffer[32 * 1024];
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0) return errno;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      look(Entry{entry->d_name, entry->d_type});
    }
  }
}

// Opens the folder `path` (relative to `parent_fd`), whose full path is `full_path`, ending in
// '/'. A folder that is there but cannot be opened is noted in `gaps`.
int open_folder(int parent_fd, const char* path, const std::string& full_path, GapNotes& gaps) {
  const int fd = ::openat(parent_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && !means_absent(errno)) gaps.note(full_path, errno);
  return fd;
}

// Lists an open folder as for_each_entry() does; a listing cut short by an error is noted in
// `gaps`.
template <class Look>
void list_folder(int fd, const std::string& full_path, GapNotes& gaps, Look&& look) {
  if (const int error = for_each_entry(fd, look)) gaps.note(full_path, error);
}

bool may_be_folder(unsigned char type) {
  return type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN;
}
bool may_be_file(unsigned char type) {
  return type == DT_REG || type == DT_LNK || type == DT_UNKNOWN;
}

// True also when the entry's metadata cannot be read for a reason other than its absence: the
// opening of the folder then tells whether it is there but closed.
bool is_folder_at(int parent_fd, const Entry& entry) {
  if (entry.type == DT_DIR) return true;
  if (!may_be_folder(entry.type)) return false;
  struct stat info {};
  if (::fstatat(parent_fd, entry.name, &info, 0) != 0) return !means_absent(errno);
  return S_ISDIR(info.st_mode);
}

// Metadata of a regular file (links followed); nullopt for anything else, with `info` telling
// which, or on an error, with `error` telling which (0 otherwise).
std::optional<FileMeta> regular_file_meta(int folder_fd, const char* name, struct stat& info,
                                          int& error) {
  error = 0;
  if (::fstatat(folder_fd, name, &info, 0) != 0) {
    error = errno;
    info = {};
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return FileMeta{static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
                      static_cast<std::uint64_t>(info.st_mtim.tv_nsec),
                  static_cast<std::uint64_t>(info.st_size)};
}

// Adds the transcript `name` of an open folder to `found`, with its metadata; without it when
// that cannot be read although the file is there. False when it is no regular file, with `info`
// telling what it is.
bool add_transcript(int folder_fd, const std::string& prefix, const char* name, bool is_subagent,
                    std::vector<DiscoveredTranscript>& found, struct stat& info) {
  int error = 0;
  std::optional<FileMeta> meta = regular_file_meta(folder_fd, name, info, error);
  if (!meta && (error == 0 || means_absent(error))) return false;
  found.push_back({prefix + name, is_subagent, meta});
  return true;
}

void scan_subagents(int project_fd, const std::string& folder_path, const char* folder_name,
                    std::vector<DiscoveredTranscript>& found, GapNotes& gaps) {
  const std::string prefix = folder_path + folder_name + "/subagents/";
  const int fd = open_folder(project_fd, prefix.c_str() + folder_path.size(), prefix, gaps);
  if (fd < 0) return;
  struct stat info {};
  list_folder(fd, prefix, gaps, [&](const Entry& entry) {
    if (may_be_file(entry.type) && has_jsonl_extension(entry.name))
      add_transcript(fd, prefix, entry.name, true, found, info);
  });
  ::close(fd);
}

// One entry of a project folder: itself a main transcript, or a folder that may hold subagent
// transcripts.
void scan_project_entry(int project_fd, const std::string& project_path, const Entry& entry,
                        std::vector<DiscoveredTranscript>& found, GapNotes& gaps) {
  struct stat info {};
  bool folder = entry.type == DT_DIR;
  if (!folder && may_be_file(entry.type)) {
    if (has_jsonl_extension(entry.name)) {
      if (add_transcript(project_fd, project_path, entry.name, false, found, info)) return;
      folder = S_ISDIR(info.st_mode);
    } else {
      folder = is_folder_at(project_fd, entry);
    }
  }
  if (folder) scan_subagents(project_fd, project_path, entry.name, found, gaps);
}

bool worth_a_look(const Entry& entry) {
  return may_be_folder(entry.type) || (entry.type == DT_REG && has_jsonl_extension(entry.name));
}

}  // namespace

std::string_view DiscoveredTranscript::file_name() const {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
}

bool has_jsonl_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "jsonl";
}

std::string session_id_from_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::string_view stem =
      dot != std::string_view::npos && dot > 0 ? name.substr(0, dot) : name;
  if (!simdjson::validate_utf8(stem.data(), stem.size())) return {};
  return std::string(stem);
}

bool UnlistedFolder::for_want_of_descriptors() const {
  return is_descriptor_shortage(error);
}

bool ScanGaps::out_of_descriptors() const {
  return std::any_of(unlisted.begin(), unlisted.end(),
                     [](const UnlistedFolder& folder) { return folder.for_want_of_descriptors(); });
}

bool ScanGaps::hides(std::string_view path) const {
  // The folders are in path order and none lies below another, so only the last one not after
  // `path` can hold it.
  const auto after = std::upper_bound(
      unlisted.begin(), unlisted.end(), path,
      [](std::string_view p, const UnlistedFolder& folder) { return p < folder.path; });
  return after != unlisted.begin() && path.starts_with(std::prev(after)->path);
}

std::vector<DiscoveredTranscript> discover_transcripts(const std::filesystem::path& home,
                                                       unsigned threads, ScanGaps* gaps) {
  std::vector<DiscoveredTranscript> found;
  GapNotes notes;
  const std::string root = (home / ".claude" / "projects").string();
  const int root_fd = open_folder(AT_FDCWD, root.c_str(), root + "/", notes);
  if (root_fd >= 0) {
    std::vector<std::string> project_names;
    list_folder(root_fd, root + "/", notes, [&](const Entry& entry) {
      if (is_folder_at(root_fd, entry)) project_names.emplace_back(entry.name);
    });

    // Project folders are looked at on several threads, each by one thread with names looked up
    // relative to the open folder (threads looking up names in the same folder slow each other).
    std::vector<std::vector<DiscoveredTranscript>> per_project(project_names.size());
    parallel_for(project_names.size(), threads, [&](std::size_t i) {
      const std::string path = root + "/" + project_names[i] + "/";
      const int fd = open_folder(root_fd, project_names[i].c_str(), path, notes);
      if (fd < 0) return;
      list_folder(fd, path, notes, [&](const Entry& entry) {
        if (worth_a_look(entry)) scan_project_entry(fd, path, entry, per_project[i], notes);
      });
      ::close(fd);
    });
    for (std::vector<DiscoveredTranscript>& files : per_project) {
      for (DiscoveredTranscript& file : files) found.push_back(std::move(file));
    }
    ::close(root_fd);
  }
  if (gaps) gaps->unlisted = notes.take();
  return found;
}

}  // namespace uvo
