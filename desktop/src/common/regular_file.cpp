/*
 * Opens a path without blocking on a FIFO or terminal and keeps the descriptor only for a regular
 * file, switching it back to blocking I/O; otherwise the descriptor is closed and the result
 * carries errno, or 0 when no regular file was found.
 */
#include "common/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace uvo {

std::string RegularFile::error_text() const {
  return error != 0 ? std::strerror(error) : "not a regular file";
}

RegularFile open_regular_file(const std::filesystem::path& path, int flags, mode_t mode) {
  RegularFile file;
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) {
    // ENXIO: a FIFO opened for writing that nobody reads.
    file.error = errno == ENXIO ? 0 : errno;
    return file;
  }
  struct stat info {};
  int status = 0;
  // A non-regular file skips both branches that set error, so error stays 0.
  if (::fstat(fd, &info) != 0) {
    file.error = errno;
  } else if (S_ISREG(info.st_mode) && (status = ::fcntl(fd, F_GETFL)) >= 0 &&
             ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0) {
    file.fd = fd;
    file.size = static_cast<std::uint64_t>(info.st_size);
    return file;
  } else if (S_ISREG(info.st_mode)) {
    file.error = errno;
  }
  ::close(fd);
  return file;
}

}  // namespace uvo
