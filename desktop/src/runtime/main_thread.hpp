// The GTK main thread owns every window, web view, tray icon and X11 call. Other threads hand
// work to it here.
#pragma once

#include <functional>

namespace uvo::runtime {

// Queues `work` to run on the main thread, after everything queued before it (from any thread,
// the main thread included), so work runs in the order it was posted. Never runs it inline.
void run_on_main_thread(std::function<void()> work);

// True on the thread that runs the event loop (the thread that built the application).
bool is_main_thread();

}  // namespace uvo::runtime
