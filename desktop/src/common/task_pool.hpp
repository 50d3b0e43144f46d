// The async runtime of the asynchronous commands and the sync request: a pool of worker threads
// that grows on demand up to a cap and shrinks when idle.
//
// Tasks may block on the network for up to the request time limit. A new task gets a fresh
// thread whenever every existing worker is busy, so one stuck request never delays the others;
// the cap bounds the threads a service that never answers can tie up, and beyond it tasks wait
// in order for the next free worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "common/event_sink.hpp"

namespace uvo {

class TaskPool final : public TaskSpawner {
 public:
  struct Options {
    std::size_t max_threads = 16;
    // A worker with nothing to do for this long ends.
    std::chrono::milliseconds idle_timeout{10'000};
  };

  TaskPool();
  explicit TaskPool(Options options);
  // Runs the tasks already spawned, then waits for the workers to end.
  ~TaskPool() override;
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task`. A task that throws is logged and does not harm the pool.
  void spawn(std::function<void()> task) override;

  std::size_t thread_count() const;       // workers alive now
  std::size_t peak_thread_count() const;  // most workers alive at once so far
  std::size_t queued_count() const;       // tasks waiting for a worker

 private:
  struct State;
  static void start_worker(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace uvo
