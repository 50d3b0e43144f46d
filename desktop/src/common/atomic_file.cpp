#include "common/atomic_file.hpp"

#include <fcntl.h>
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

std::string errno_text(int error) { return std::strerror(error); }

void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string write_file_atomically(const std::filesystem::path& target, std::string_view content) {
  const std::filesystem::path folder = target.parent_path();
  std::random_device random;
  const std::filesystem::path temp =
      folder / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                std::to_string(random()));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno_text(errno);
  int error = 0;
  bool ok = write_all(fd, content);
  if (!ok) error = errno;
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
  return {};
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
