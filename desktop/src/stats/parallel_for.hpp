// Runs a loop body for indexes 0..count-1 on up to `threads` threads (the calling one among
// them), handing out indexes one at a time so that uneven work spreads out. The body gets the
// index and, when it takes two arguments, the number of the thread running it (0 is the caller),
// below worker_count(count, threads).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <type_traits>
#include <vector>

namespace uvo {

// 0 threads: one per hardware thread.
inline unsigned effective_thread_count(unsigned threads) {
  return threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
}

inline std::size_t worker_count(std::size_t count, unsigned threads) {
  return std::max<std::size_t>(1, std::min<std::size_t>(effective_thread_count(threads), count));
}

template <class Body>
void parallel_for(std::size_t count, unsigned threads, Body&& body) {
  std::atomic<std::size_t> next{0};
  auto work = [&](std::size_t worker) {
    for (std::size_t i = next++; i < count; i = next++) {
      if constexpr (std::is_invocable_v<Body&, std::size_t, std::size_t>) body(i, worker);
      else body(i);
    }
  };
  const std::size_t workers = worker_count(count, threads);
  std::vector<std::thread> pool;
  pool.reserve(workers - 1);
  for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(work, w);
  work(0);
  for (std::thread& thread : pool) thread.join();
}

}  // namespace uvo
