// Runs a piece of work on the GTK main thread and waits for its result. On the main thread it
// runs at once; elsewhere it is queued behind earlier work. The caller must hold no lock that
// the main thread may be waiting for.
#pragma once

#include <future>
#include <type_traits>
#include <utility>

#include "runtime/main_thread.hpp"

namespace uvo::shell {

template <class Work>
auto call_on_main_thread(Work work) -> std::invoke_result_t<Work&> {
  using Value = std::invoke_result_t<Work&>;
  if (runtime::is_main_thread()) return work();
  auto task = std::make_shared<std::packaged_task<Value()>>(std::move(work));
  std::future<Value> result = task->get_future();
  runtime::run_on_main_thread([task] { (*task)(); });
  return result.get();
}

}  // namespace uvo::shell
