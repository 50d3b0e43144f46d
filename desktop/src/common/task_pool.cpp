/*
 * spawn queues a task under State's mutex and starts a detached worker only when queued tasks
 * outnumber idle workers and the cap allows it. Each worker takes tasks from the front of the
 * queue and runs them outside the lock. It then waits up to idle_timeout for more work before
 * ending. The destructor sets stopping, wakes every worker and waits until live reaches zero;
 * workers still empty the queue before they stop.
 */
#include "common/task_pool.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "common/log.hpp"

namespace uvo {

// Shared with the workers, which are detached: the last owner frees it.
struct TaskPool::State {
  Options options;
  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable all_ended;
  std::deque<std::function<void()>> queue;
  // live counts the workers started; idle counts those waiting on work_ready; peak only grows.
  std::size_t live = 0;
  std::size_t idle = 0;
  std::size_t peak = 0;
  bool stopping = false;
};

namespace {

// Catches everything, so a throwing task neither ends its worker nor reaches std::thread, where it
// would call std::terminate.
void run_task(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::error(log::kAppTarget, std::string("[runtime] A background task failed: ") + e.what());
  } catch (...) {
    log::error(log::kAppTarget, "[runtime] A background task failed");
  }
}

}  // namespace

TaskPool::TaskPool() : TaskPool(Options{}) {}

TaskPool::TaskPool(Options options) : state_(std::make_shared<State>()) {
  // With a cap of 0, spawn would never start a worker and queued tasks would never run.
  if (options.max_threads == 0) options.max_threads = 1;
  state_->options = options;
}

TaskPool::~TaskPool() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->stopping = true;
  state_->work_ready.notify_all();
  state_->all_ended.wait(lock, [&] { return state_->live == 0; });
}

void TaskPool::spawn(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // Once the destructor has begun, new tasks are dropped.
  if (state_->stopping) return;
  state_->queue.push_back(std::move(task));
  // Waiting workers take queued tasks; start another only when they are too few.
  if (state_->queue.size() <= state_->idle || state_->live >= state_->options.max_threads) {
    state_->work_ready.notify_one();
    return;
  }
  // live is counted under the lock before the thread exists, so a concurrent spawn already sees it
  // against the cap.
  ++state_->live;
  state_->peak = std::max(state_->peak, state_->live);
  try {
    start_worker(state_);
  } catch (const std::system_error&) {
    // No thread to be had now: the task stays queued for a running or a later worker.
    --state_->live;
  }
}

void TaskPool::start_worker(std::shared_ptr<State> shared) {
  // The worker holds its own shared_ptr, so State stays alive after it decrements live and the
  // destructor returns.
  std::thread([state = std::move(shared)] {
    std::unique_lock<std::mutex> worker_lock(state->mutex);
    for (;;) {
      if (!state->queue.empty()) {
        std::function<void()> next = std::move(state->queue.front());
        state->queue.pop_front();
        worker_lock.unlock();
        run_task(next);
        next = nullptr;  // the task's captures are released outside the lock
        worker_lock.lock();
        continue;
      }
      // This is checked only on an empty queue, so tasks queued before stopping still run.
      if (state->stopping) break;
      ++state->idle;
      const bool woken = state->work_ready.wait_for(worker_lock, state->options.idle_timeout, [&] {
        return !state->queue.empty() || state->stopping;
      });
      --state->idle;
      // The wait timed out with nothing queued, so this worker ends and the pool shrinks.
      if (!woken) break;
    }
    // The last worker to end lets the destructor return.
    if (--state->live == 0) state->all_ended.notify_all();
  }).detach();
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->live;
}

std::size_t TaskPool::peak_thread_count() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->peak;
}

std::size_t TaskPool::queued_count() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->queue.size();
}

}  // namespace uvo
