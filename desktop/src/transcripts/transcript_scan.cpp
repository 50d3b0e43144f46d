#include "transcripts/transcript_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

#include <atomic>
#include <cerrno>

#include "common/parallel_for.hpp"

namespace uvo {
namespace {

struct Entry {
  const char* name;    // valid during the callback only
  unsigned char type;  // d_type; DT_UNKNOWN when the file system does not say
};

// Calls `look` with each entry of an open folder other than "." and ".."; stops at the first
// read error, keeping what was listed. The folder is read directly (no DIR stream, no copied
// names), which saves system calls and allocations.
template <class Look>
void for_each_entry(int fd, Look&& look) {
  alignas(8) char buffer[32 * 1024];
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      look(Entry{entry->d_name, entry->d_type});
    }
  }
}

// Notes in `out_of_descriptors` a folder that could not be opened only for want of descriptors.
int open_folder(int parent_fd, const char* path, std::atomic<bool>& out_of_descriptors) {
  const int fd = ::openat(parent_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) out_of_descriptors = true;
  return fd;
}

bool may_be_folder(unsigned char type) {
  return type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN;
}
bool may_be_file(unsigned char type) {
  return type == DT_REG || type == DT_LNK || type == DT_UNKNOWN;
}

bool is_folder_at(int parent_fd, const Entry& entry) {
  if (entry.type == DT_DIR) return true;
  if (!may_be_folder(entry.type)) return false;
  struct stat info {};
  return ::fstatat(parent_fd, entry.name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

// Metadata of a regular file (links followed); nullopt for anything else or on an error, with
// `info` telling which.
std::optional<FileMeta> regular_file_meta(int folder_fd, const char* name, struct stat& info) {
  if (::fstatat(folder_fd, name, &info, 0) != 0) {
    info = {};
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return FileMeta{static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
                      static_cast<std::uint64_t>(info.st_mtim.tv_nsec),
                  static_cast<std::uint64_t>(info.st_size)};
}

void scan_subagents(int project_fd, const std::string& folder_path, const char* folder_name,
                    std::vector<DiscoveredTranscript>& found,
                    std::atomic<bool>& out_of_descriptors) {
  const std::string prefix = folder_path + folder_name + "/subagents/";
  const int fd = open_folder(project_fd, prefix.c_str() + folder_path.size(), out_of_descriptors);
  if (fd < 0) return;
  struct stat info {};
  for_each_entry(fd, [&](const Entry& entry) {
    if (!may_be_file(entry.type) || !has_jsonl_extension(entry.name)) return;
    if (auto meta = regular_file_meta(fd, entry.name, info)) {
      found.push_back({prefix + entry.name, true, meta});
    }
  });
  ::close(fd);
}

// One entry of a project folder: itself a main transcript, or a folder that may hold subagent
// transcripts.
void scan_project_entry(int project_fd, const std::string& project_path, const Entry& entry,
                        std::vector<DiscoveredTranscript>& found,
                        std::atomic<bool>& out_of_descriptors) {
  struct stat info {};
  bool folder = entry.type == DT_DIR;
  if (!folder && may_be_file(entry.type)) {
    if (has_jsonl_extension(entry.name)) {
      if (auto meta = regular_file_meta(project_fd, entry.name, info)) {
        found.push_back({project_path + entry.name, false, meta});
        return;
      }
      folder = S_ISDIR(info.st_mode);
    } else {
      folder = is_folder_at(project_fd, entry);
    }
  }
  if (folder) scan_subagents(project_fd, project_path, entry.name, found, out_of_descriptors);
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

std::vector<DiscoveredTranscript> discover_transcripts(const std::filesystem::path& home,
                                                       unsigned threads, bool* incomplete) {
  std::vector<DiscoveredTranscript> found;
  std::atomic<bool> out_of_descriptors{false};
  const std::string root = (home / ".claude" / "projects").string();
  const int root_fd = open_folder(AT_FDCWD, root.c_str(), out_of_descriptors);
  if (incomplete) *incomplete = out_of_descriptors;
  if (root_fd < 0) return found;
  std::vector<std::string> project_names;
  for_each_entry(root_fd, [&](const Entry& entry) {
    if (is_folder_at(root_fd, entry)) project_names.emplace_back(entry.name);
  });

  // Project folders are looked at on several threads, each by one thread with names looked up
  // relative to the open folder (threads looking up names in the same folder slow each other).
  std::vector<std::vector<DiscoveredTranscript>> per_project(project_names.size());
  parallel_for(project_names.size(), threads, [&](std::size_t i) {
    const int fd = open_folder(root_fd, project_names[i].c_str(), out_of_descriptors);
    if (fd < 0) return;
    const std::string path = root + "/" + project_names[i] + "/";
    for_each_entry(fd, [&](const Entry& entry) {
      if (worth_a_look(entry))
        scan_project_entry(fd, path, entry, per_project[i], out_of_descriptors);
    });
    ::close(fd);
  });
  for (std::vector<DiscoveredTranscript>& files : per_project) {
    for (DiscoveredTranscript& file : files) found.push_back(std::move(file));
  }
  ::close(root_fd);
  if (incomplete) *incomplete = out_of_descriptors;
  return found;
}

}  // namespace uvo
