// Carrying calls over to the GTK main thread.
#pragma once

#include "runtime/main_thread.hpp"

namespace uvo::runtime::gtk {

// Marks the calling thread as the main thread (done once, when the application is built).
void adopt_main_thread();

}  // namespace uvo::runtime::gtk
