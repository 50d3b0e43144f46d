#include "runtime/gtk/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace uvo::runtime {
namespace {

std::atomic<std::thread::id> main_thread_id{};

// One queue and at most one pending idle source: work posted from any thread (the main thread
// included) runs strictly in posting order, which g_main_context_invoke alone does not give.
std::mutex queue_mutex;
std::deque<std::function<void()>> queue;
bool drain_scheduled = false;

gboolean drain_queue(gpointer) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> hold(queue_mutex);
    batch.swap(queue);
    drain_scheduled = false;
  }
  for (auto& work : batch) work();
  return G_SOURCE_REMOVE;
}

}  // namespace

void run_on_main_thread(std::function<void()> work) {
  std::lock_guard<std::mutex> hold(queue_mutex);
  queue.push_back(std::move(work));
  if (!drain_scheduled) {
    drain_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, nullptr, nullptr);
  }
}

bool is_main_thread() {
  return main_thread_id.load() == std::this_thread::get_id();
}

namespace gtk {
void adopt_main_thread() {
  main_thread_id.store(std::this_thread::get_id());
}
}  // namespace gtk

}  // namespace uvo::runtime
