#include "stats/transcript_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>


namespace uvo {
namespace {

struct Entry {
  std::string name;
  unsigned char type;  // d_type; DT_UNKNOWN when the file system does not say
};

// The entries of an open folder other than "." and ".."; stops at the first read error, keeping
// what was listed. The folder is read directly (no DIR stream), which saves system calls.
std::vector<Entry> list_folder(int fd) {
  std::vector<Entry> entries;
  alignas(8) char buffer[32 * 1024];
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      entries.push_back({std::string(name), entry->d_type});
    }
  }
  return entries;
}

int open_folder(int parent_fd, const char* path) {
  return ::openat(parent_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool may_be_folder(unsigned char type) { return type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN; }
bool may_be_file(unsigned char type) { return type == DT_REG || type == DT_LNK || type == DT_UNKNOWN; }

bool is_folder_at(int parent_fd, const Entry& entry) {
  if (entry.type == DT_DIR) return true;
  if (!may_be_folder(entry.type)) return false;
  struct stat info {};
  return ::fstatat(parent_fd, entry.name.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode);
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

void scan_subagents(int project_fd, const std::string& folder_path, const std::string& folder_name,
                    std::vector<DiscoveredTranscript>& found) {
  const int fd = open_folder(project_fd, (folder_name + "/subagents").c_str());
  if (fd < 0) return;
  const std::string prefix = folder_path + folder_name + "/subagents/";
  struct stat info {};
  for (const Entry& entry : list_folder(fd)) {
    if (!may_be_file(entry.type) || !has_jsonl_extension(entry.name)) continue;
    if (auto meta = regular_file_meta(fd, entry.name.c_str(), info)) {
      found.push_back({prefix + entry.name, true, meta});
    }
  }
  ::close(fd);
}

// The main transcripts of one project folder, and the subagent transcripts of its folders.
void scan_project(int root_fd, const std::string& root, const Entry& project,
                  std::vector<DiscoveredTranscript>& found) {
  const int fd = open_folder(root_fd, project.name.c_str());
  if (fd < 0) return;
  const std::string prefix = root + "/" + project.name + "/";
  struct stat info {};
  for (const Entry& entry : list_folder(fd)) {
    bool folder = entry.type == DT_DIR;
    if (!folder && may_be_file(entry.type)) {
      if (has_jsonl_extension(entry.name)) {
        if (auto meta = regular_file_meta(fd, entry.name.c_str(), info)) {
          found.push_back({prefix + entry.name, false, meta});
          continue;
        }
        folder = S_ISDIR(info.st_mode);
      } else {
        folder = is_folder_at(fd, entry);
      }
    }
    if (folder) scan_subagents(fd, prefix, entry.name, found);
  }
  ::close(fd);
}

}  // namespace

std::string_view DiscoveredTranscript::file_name() const {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

bool has_jsonl_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "jsonl";
}

std::string session_id_from_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = dot != std::string_view::npos && dot > 0 ? name.substr(0, dot) : name;
  if (!simdjson::validate_utf8(stem.data(), stem.size())) return {};
  return std::string(stem);
}

std::vector<DiscoveredTranscript> discover_transcripts(const std::filesystem::path& home) {
  // One thread, file names looked up relative to their open folder: on the machines measured,
  // parallel look-ups of names below the same folders got slower, not faster.
  std::vector<DiscoveredTranscript> found;
  const std::string root = (home / ".claude" / "projects").string();
  const int root_fd = open_folder(AT_FDCWD, root.c_str());
  if (root_fd < 0) return found;
  for (const Entry& entry : list_folder(root_fd)) {
    if (is_folder_at(root_fd, entry)) scan_project(root_fd, root, entry, found);
  }
  ::close(root_fd);
  return found;
}

}  // namespace uvo
