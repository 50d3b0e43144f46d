#include "stats/transcript_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

namespace uvo {
namespace {

// An open folder listing that closes itself.
class Listing {
 public:
  explicit Listing(int fd) : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
    if (fd >= 0 && !dir_) ::close(fd);
  }
  ~Listing() {
    if (dir_) ::closedir(dir_);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  bool ok() const { return dir_ != nullptr; }
  int fd() const { return ::dirfd(dir_); }
  // The next entry other than "." and ".."; nullptr at the end or on an error.
  const dirent* next() {
    for (;;) {
      const dirent* entry = ::readdir(dir_);
      if (!entry) return nullptr;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") return entry;
    }
  }

 private:
  DIR* dir_;
};

int open_folder(int parent_fd, const char* name) {
  return ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::optional<struct stat> stat_at(int folder_fd, const char* name) {
  struct stat info {};
  if (::fstatat(folder_fd, name, &info, 0) != 0) return std::nullopt;
  return info;
}

bool is_folder(int folder_fd, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  const auto info = stat_at(folder_fd, entry.d_name);
  return info && S_ISDIR(info->st_mode);
}

// A regular file (links followed) with its metadata; nullopt when it is none or unreadable.
std::optional<FileMeta> regular_file_meta(int folder_fd, const dirent& entry) {
  if (entry.d_type != DT_REG && entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) {
    return std::nullopt;
  }
  const auto info = stat_at(folder_fd, entry.d_name);
  if (!info || !S_ISREG(info->st_mode)) return std::nullopt;
  return FileMeta{static_cast<std::uint64_t>(info->st_mtim.tv_sec) * 1000000000u +
                      static_cast<std::uint64_t>(info->st_mtim.tv_nsec),
                  static_cast<std::uint64_t>(info->st_size)};
}

void list_subagents(int session_folder_fd, const std::string& prefix,
                    std::vector<DiscoveredTranscript>& found) {
  Listing listing(open_folder(session_folder_fd, "subagents"));
  if (!listing.ok()) return;
  while (const dirent* entry = listing.next()) {
    if (!has_jsonl_extension(entry->d_name)) continue;
    if (auto meta = regular_file_meta(listing.fd(), *entry)) {
      found.push_back({prefix + "subagents/" + entry->d_name, true, meta});
    }
  }
}

void list_project(int project_fd, const std::string& prefix,
                  std::vector<DiscoveredTranscript>& found) {
  Listing listing(project_fd);
  if (!listing.ok()) return;
  while (const dirent* entry = listing.next()) {
    if (has_jsonl_extension(entry->d_name)) {
      if (auto meta = regular_file_meta(listing.fd(), *entry)) {
        found.push_back({prefix + entry->d_name, false, meta});
        continue;
      }
    }
    if (!is_folder(listing.fd(), *entry)) continue;
    const int session_fd = open_folder(listing.fd(), entry->d_name);
    if (session_fd < 0) continue;
    list_subagents(session_fd, prefix + entry->d_name + "/", found);
    ::close(session_fd);
  }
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
  std::vector<DiscoveredTranscript> found;
  const std::string root = (home / ".claude" / "projects").string();
  Listing projects(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!projects.ok()) return found;
  while (const dirent* entry = projects.next()) {
    if (!is_folder(projects.fd(), *entry)) continue;
    const int project_fd = open_folder(projects.fd(), entry->d_name);
    if (project_fd < 0) continue;
    list_project(project_fd, root + "/" + entry->d_name + "/", found);
  }
  return found;
}

}  // namespace uvo
