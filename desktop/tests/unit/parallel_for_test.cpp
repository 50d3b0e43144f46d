// Parallel loops on the kept helper threads.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <system_error>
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

// Helpers that cannot be had: a spawner that fails to start a thread, and one whose tasks run
// only long after the loop (a pool whose last worker could not be started keeps them queued).
TEST(ParallelFor, FinishesOnTheCallingThreadWhenHelpersNeverRun) {
  struct FailingSpawner : TaskSpawner {
    void spawn(std::function<void()>) override {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
  };
  struct QueueingSpawner : TaskSpawner {
    std::vector<std::function<void()>> queued;
    void spawn(std::function<void()> task) override { queued.push_back(std::move(task)); }
  };
  constexpr std::size_t kCount = 100;
  {
    FailingSpawner spawner;
    std::vector<int> runs(kCount);
    parallel_for(
        kCount, 4, [&](std::size_t i) { ++runs[i]; }, spawner);
    EXPECT_EQ(runs, std::vector<int>(kCount, 1));
  }
  QueueingSpawner spawner;
  {
    std::vector<int> runs(kCount);
    parallel_for(
        kCount, 4, [&](std::size_t i) { ++runs[i]; }, spawner);
    EXPECT_EQ(runs, std::vector<int>(kCount, 1));
  }
  ASSERT_EQ(spawner.queued.size(), 3u);
  for (auto& task : spawner.queued) task();  // the loop is gone: they must not touch it
}

// A body that throws (an allocation that fails, say) on the calling thread or on a helper.
TEST(ParallelFor, ABodyThatThrowsStopsTheLoopAndTheCallerGetsTheException) {
  for (unsigned threads : {1u, 4u}) {
    for (std::size_t throwing_index : {0u, 20u, 999u}) {
      std::atomic<int> ran{0};
      std::atomic<int> running{0};
      EXPECT_THROW(parallel_for(1000, threads,
                                [&](std::size_t i) {
                                  ++running;
                                  std::this_thread::sleep_for(std::chrono::microseconds(20));
                                  ++ran;
                                  --running;
                                  if (i == throwing_index) throw std::runtime_error("bad");
                                }),
                   std::runtime_error);
      EXPECT_EQ(running.load(), 0) << "a body still ran after the loop returned";
      if (throwing_index < 999) {
        EXPECT_LT(ran.load(), 1000) << "indexes were handed out after the throw";
      }
    }
  }
}

}  // namespace
}  // namespace uvo
