// The GTK main thread owns every window, web view, tray icon and X11 call. Other threads hand
// work to it here.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace uvo::runtime {

// Queues `work` to run on the main thread, after everything queued before it (from any thread,
// the main thread included), so work runs in the order it was posted. Never runs it inline.
void run_on_main_thread(std::function<void()> work);

// True on the thread that runs the event loop (the thread that built the application).
bool is_main_thread();

// Runs `work` on the main thread and returns its result: inline when already there, else queued
// behind earlier work and waited for. The caller must hold no lock the main thread may wait for.
template <class F>
auto call_on_main(F work) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (is_main_thread()) return work();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
  auto result = task->get_future();
  run_on_main_thread([task] { (*task)(); });
  return result.get();
}

}  // namespace uvo::runtime
