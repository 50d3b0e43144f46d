// Parallel loops on the kept helper threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/parallel_for.hpp"

namespace uvo {
namespace {

TEST(ParallelFor, EveryIndexRunsOnceEvenWithLoopsStartedFromSeveralThreads) {
  constexpr std::size_t kCount = 2000;
  auto one_loop = [](unsigned threads) {
    std::vector<std::atomic<int>> runs(kCount);
    std::atomic<bool> worker_in_range{true};
    parallel_for(kCount, threads, [&](std::size_t i, std::size_t worker) {
      if (worker >= worker_count(kCount, threads)) worker_in_range = false;
      ++runs[i];
    });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_TRUE(worker_in_range);
  };
  std::vector<std::thread> callers;
  for (unsigned threads : {1u, 3u, 8u, 70u}) callers.emplace_back(one_loop, threads);
  for (auto& caller : callers) caller.join();
  one_loop(0);
}

}  // namespace
}  // namespace uvo
