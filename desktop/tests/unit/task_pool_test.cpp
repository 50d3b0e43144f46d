// The async runtime: growth on demand, the thread cap, idle shrinking, and requests to a
// ranking service that accepts connections and never answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "common/task_pool.hpp"
#include "ranking/ranking_client.hpp"
#include "support/ranking_double.hpp"

namespace uvo {
namespace {

using namespace std::chrono_literals;

// Counts finished tasks; waits are generous limits against a hang, not speed goals.
class Counter {
 public:
  // Notifies under the lock and wakes every waiter, so each pending wait_for checks its own target
  // again.
  void add() {
    std::lock_guard<std::mutex> hold(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // Returns false only if the limit passes first; the predicate also covers adds that happened
  // before the wait began.
  bool wait_for(int target, std::chrono::milliseconds limit = 20s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= target; });
  }
  int value() {
    std::lock_guard<std::mutex> hold(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Holds tasks until opened.
class Gate {
 public:
  // Once open_ is set it is never cleared, so tasks that reach the gate later go straight through.
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Each of the three gated tasks holds a worker, so the quick task can only finish while they block
// if the pool starts another thread for it instead of queueing it behind them.
TEST(TaskPool, BlockedTasksDoNotDelayNewOnes) {
  TaskPool pool({.max_threads = 8});
  Gate gate;
  Counter started, blocked_done, quick_done;
  for (int i = 0; i < 3; ++i) {
    pool.spawn([&] {
      started.add();
      gate.pass();
      blocked_done.add();
    });
  }
  // All three must be running and blocked before the quick task is spawned, or it could simply
  // take a free worker.
  ASSERT_TRUE(started.wait_for(3));
  pool.spawn([&] { quick_done.add(); });
  EXPECT_TRUE(quick_done.wait_for(1));
  EXPECT_EQ(blocked_done.value(), 0);
  gate.open();
  EXPECT_TRUE(blocked_done.wait_for(3));
}

TEST(TaskPool, CapBoundsThreadsAndLaterTasksWaitTheirTurn) {
  TaskPool pool({.max_threads = 2});
  Gate gate;
  Counter started, done;
  for (int i = 0; i < 5; ++i) {
    pool.spawn([&] {
      started.add();
      gate.pass();
      done.add();
    });
  }
  ASSERT_TRUE(started.wait_for(2));
  EXPECT_EQ(pool.thread_count(), 2u);
  // With a cap of 2, two tasks hold both threads at the gate and the other three of the five wait
  // in the queue.
  EXPECT_EQ(pool.queued_count(), 3u);
  gate.open();
  EXPECT_TRUE(done.wait_for(5));
  // The peak stays 2 even after the three queued tasks run.
  EXPECT_EQ(pool.peak_thread_count(), 2u);
}

TEST(TaskPool, IdleWorkersEndAndTheNextTaskStartsAnew) {
  TaskPool pool({.max_threads = 8, .idle_timeout = 50ms});
  Counter done;
  // Each task finishes before the next is spawned, so there is never more than one task in flight.
  for (int i = 0; i < 50; ++i) {
    pool.spawn([&] { done.add(); });
    ASSERT_TRUE(done.wait_for(i + 1));
  }
  // Polls for up to 500 × 10 ms = 5 s while the 50 ms idle timeout ends the workers.
  for (int i = 0; i < 500 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.thread_count(), 0u);
  pool.spawn([&] { done.add(); });
  EXPECT_TRUE(done.wait_for(51));
}

TEST(TaskPool, FailingTaskIsContainedAndQueuedTasksRunBeforeDestruction) {
  Counter done;
  {
    TaskPool pool({.max_threads = 1});
    pool.spawn([] { throw std::runtime_error("boom"); });
    for (int i = 0; i < 20; ++i) pool.spawn([&] { done.add(); });
  }
  // This is read right after the pool's scope, with no wait, so destruction must already have run
  // all 20 queued tasks despite the earlier throw.
  EXPECT_EQ(done.value(), 20);
}

// Requests to a service that accepts and never answers neither hold up other work nor stay
// stuck: closing the service (or the request time limit) releases them.
TEST(TaskPool, SilentServiceStallsNeitherOtherCommandsNorThePool) {
  test::SilentServer silent;
  test::RankingDouble answering;
  set_request_timeouts({5s, 60s});
  TaskPool pool({.max_threads = 16});
  Counter hung_done, quick_done;
  std::atomic<int> network_errors{0};
  // Six hung and three answering requests need 9 threads, under the cap of 16, so the answering
  // ones are not queued behind the hung ones.
  for (int i = 0; i < 6; ++i) {
    pool.spawn([&] {
      if (send_http_request("GET", silent.base() + "/api/users/x", std::nullopt).send_error)
        ++network_errors;
      hung_done.add();
    });
  }
  for (int i = 0; i < 3; ++i) {
    pool.spawn([&] {
      EXPECT_EQ(send_http_request("GET", answering.base() + "/api/users/x", std::nullopt).status,
                200);
      quick_done.add();
    });
  }
  EXPECT_TRUE(quick_done.wait_for(3));
  EXPECT_EQ(hung_done.value(), 0);
  silent.close();
  // This must succeed within Counter's default 20 s, well short of the 60 s value set above, so
  // closing the service is what releases the requests.
  EXPECT_TRUE(hung_done.wait_for(6));
  EXPECT_EQ(network_errors.load(), 6);
  EXPECT_LE(pool.peak_thread_count(), 16u);
  // set_request_timeouts is a free function whose setting outlives this test, so it is reset here.
  set_request_timeouts({});
}

TEST(TaskPool, SilentServiceBeyondTheCapEndsByTimeLimit) {
  test::SilentServer silent;
  set_request_timeouts({5s, 300ms});
  TaskPool pool({.max_threads = 3});
  Counter done;
  std::atomic<int> timeouts{0};
  for (int i = 0; i < 9; ++i) {
    pool.spawn([&] {
      const auto exchange = send_http_request("GET", silent.base() + "/api/sync", std::nullopt);
      // Matching "imeout" counts both "Timeout" and "timeout".
      if (exchange.send_error && exchange.send_error->find("imeout") != std::string::npos)
        ++timeouts;
      done.add();
    });
  }
  EXPECT_TRUE(done.wait_for(9));
  EXPECT_EQ(timeouts.load(), 9);
  // With 9 requests and a cap of 3, they run in three rounds of about 300 ms each; a peak of
  // exactly 3 shows the extra requests were queued rather than given threads.
  EXPECT_EQ(pool.peak_thread_count(), 3u);
  set_request_timeouts({});
}

}  // namespace
}  // namespace uvo
