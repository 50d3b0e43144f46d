// Carrying calls over to the GTK main thread.
#pragma once

#include <future>
#include <type_traits>
#include <utility>

#include "runtime/main_thread.hpp"

namespace uvo::runtime::gtk {

// Marks the calling thread as the main thread (done once, when the application is built).
void adopt_main_thread();

// Runs `work` on the main thread and returns its result: inline when already there, else queued
// behind earlier work and waited for.
template <class F>
auto call_on_main(F work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (is_main_thread()) return work();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
  auto result = task->get_future();
  run_on_main_thread([task] { (*task)(); });
  return result.get();
}

}  // namespace uvo::runtime::gtk
