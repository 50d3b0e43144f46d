#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "common/write_all.hpp"

namespace uvo {
namespace {

std::string errno_text(int error) {
  return std::strerror(error);
}

void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The file a chain of symbolic links at `path` leads to (`path` itself when it is no link),
// which may not exist yet. Renaming over the link itself would turn it into a plain file and
// leave the file it pointed to stale.
std::filesystem::path link_destination(std::filesystem::path path, int& error) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit on links followed in one lookup
  for (int followed = 0; followed <= kMaxLinks; ++followed) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
    const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec) {
      error = ec.value();
      return {};
    }
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  error = ELOOP;
  return {};
}

}  // namespace

MaybeError write_file_atomically(const std::filesystem::path& link_or_file,
                                 std::string_view content, mode_t new_file_mode) {
  int error = 0;
  const std::filesystem::path target = link_destination(link_or_file, error);
  if (error != 0) return errno_text(error);
  // A user who narrowed (or widened) the file's permissions keeps them.
  struct stat existing {};
  const bool keep_mode = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  const mode_t mode = keep_mode ? (existing.st_mode & 07777) : new_file_mode;

  const std::filesystem::path folder = target.parent_path();
  std::random_device random;
  const std::filesystem::path temp =
      folder / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                std::to_string(random()));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno_text(errno);
  // The umask applies to new files only, not to the mode an existing file already had.
  bool ok = !keep_mode || ::fchmod(fd, mode) == 0;
  if (!ok) error = errno;
  if (ok && !write_all(fd, content)) {
    error = errno;
    ok = false;
  }
  if (ok && ::fsync(fd) != 0) {
    error = errno;
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    error = errno;
    ok = false;
  }
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
    error = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return errno_text(error);
  }
  sync_folder(folder);
  return std::nullopt;
}

std::filesystem::path keep_unreadable_file(const std::filesystem::path& target) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(target, ec))) return {};
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = target.filename().string() + ".unreadable-" + stamp;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path kept =
        target.parent_path() / (attempt == 0 ? base : base + "-" + std::to_string(attempt));
    if (std::filesystem::exists(std::filesystem::symlink_status(kept, ec))) continue;
    std::filesystem::rename(target, kept, ec);
    return ec ? std::filesystem::path() : kept;
  }
  return {};
}

}  // namespace uvo
