// One running instance per data folder: two would show two widgets and overwrite each other's
// "state.json" and "ranking.json".
#pragma once

#include <filesystem>
#include <string>

namespace uvo {

class InstanceLock {
 public:
  enum class Outcome {
    kHeld,           // this process holds the lock until it releases it or ends
    kHeldElsewhere,  // another process (or another lock in this one) holds it
    kUnavailable,    // the folder cannot be opened or locked here (e.g. a network file system)
  };

  // Tries, without waiting, to take an exclusive advisory lock (flock) on `folder` itself: the
  // lock adds no file to the folder, and the system releases it when the holder ends, however
  // it ends. The descriptor is not inherited by started programs.
  explicit InstanceLock(const std::filesystem::path& folder);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  Outcome outcome() const { return outcome_; }
  // Why the lock is unavailable: the system's error text.
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  Outcome outcome_ = Outcome::kUnavailable;
  std::string error_;
};

}  // namespace uvo
