// Runs a loop body for indexes 0..count-1 on up to `threads` threads (the calling one among
// them), handing out indexes one at a time so that uneven work spreads out. The body gets the
// index and, when it takes two arguments, the number of the thread running it (0 is the caller),
// below worker_count(count, threads). The helping threads are kept between loops: starting
// fresh ones costs about a millisecond per loop, which a refresh with nothing to read would
// mostly spend on that. Helpers are never waited for: the calling thread takes every index no
// helper has taken, so a loop also finishes when no helper thread can be started. Loop bodies
// must not start loops themselves. A body that throws stops the loop: no further index is
// handed out, the threads still running a body finish it, and the first exception is thrown
// again to the caller.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>

#include "common/event_sink.hpp"

namespace uvo {

// The threads that help with parallel loops, shared by all of them.
TaskSpawner& loop_helpers();

// 0 threads: one per hardware thread.
inline unsigned effective_thread_count(unsigned threads) {
  return threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
}

inline std::size_t worker_count(std::size_t count, unsigned threads) {
  return std::max<std::size_t>(1, std::min<std::size_t>(effective_thread_count(threads), count));
}

template <class Body>
void parallel_for(std::size_t count, unsigned threads, Body&& body,
                  TaskSpawner& helpers = loop_helpers()) {
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto work = [&](std::size_t worker) {
    try {
      for (std::size_t i = next++; i < count; i = next++) {
        if constexpr (std::is_invocable_v<Body&, std::size_t, std::size_t>)
          body(i, worker);
        else
          body(i);
      }
    } catch (...) {
      next = count;  // hand out no further index
      std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  const std::size_t workers = worker_count(count, threads);
  if (workers == 1) {
    work(0);
    if (failure) std::rethrow_exception(failure);
    return;
  }
  // Shared with the helpers, so that one starting after the caller returned touches only this.
  struct Joined {
    std::mutex mutex;
    std::condition_variable all_done;
    std::size_t running = 0;
    bool closed = false;  // set once the caller ran out of indexes; later helpers do nothing
  };
  auto joined = std::make_shared<Joined>();
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      helpers.spawn([&work, joined, w] {
        {
          std::lock_guard<std::mutex> lock(joined->mutex);
          if (joined->closed) return;
          ++joined->running;
        }
        work(w);
        std::lock_guard<std::mutex> lock(joined->mutex);
        if (--joined->running == 0) joined->all_done.notify_one();
      });
    } catch (const std::system_error&) {
      break;  // no thread to be had: the caller does the rest
    }
  }
  work(0);
  {
    std::unique_lock<std::mutex> lock(joined->mutex);
    joined->closed = true;
    joined->all_done.wait(lock, [&] { return joined->running == 0; });
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace uvo
