// A mutex around a value that remembers when a holder failed: once an exception leaves a
// critical section, every later lock() reports the mark, so callers can refuse to work on
// state that may be half-updated. The value itself stays usable.
#pragma once

#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace uvo {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

class PoisonedLockError : public std::runtime_error {
 public:
  PoisonedLockError() : std::runtime_error(kPoisonedLockText) {}
};

template <class T>
class PoisonMutex {
 public:
  template <class... Args>
  explicit PoisonMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    int exceptions_;
  };

  // Takes the lock; throws PoisonedLockError (holding nothing) when the mark is set.
  Guard lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      throw PoisonedLockError();
    }
    return Guard(this);
  }

  bool is_poisoned() {
    std::lock_guard<std::mutex> hold(mutex_);
    return poisoned_;
  }

  // For tests and for code paths that fail outside a Guard's scope.
  void mark_poisoned() {
    std::lock_guard<std::mutex> hold(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace uvo
