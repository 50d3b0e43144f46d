/*
 * Takes a non-blocking flock on the folder's own descriptor, keeping that descriptor open only
 * while the lock is held.
 */
#include "common/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace uvo {

InstanceLock::InstanceLock(const std::filesystem::path& folder) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = std::strerror(errno);
    return;
  }
  int result;
  do {
    result = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    outcome_ = Outcome::kHeld;
    return;
  }
  outcome_ = errno == EWOULDBLOCK ? Outcome::kHeldElsewhere : Outcome::kUnavailable;
  error_ = std::strerror(errno);
  ::close(fd_);
  fd_ = -1;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace uvo
