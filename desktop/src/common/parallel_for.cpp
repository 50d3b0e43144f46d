#include "common/parallel_for.hpp"

#include <chrono>

#include "common/task_pool.hpp"

namespace uvo {

TaskSpawner& loop_helpers() {
  // Idle helpers outlast the 30-second refresh timer; the pool lives until the process ends.
  static TaskPool* const pool = new TaskPool(TaskPool::Options{64, std::chrono::minutes(5)});
  return *pool;
}

}  // namespace uvo
