// The native styling of the widget on X11: kept above other windows, no window-manager frame.
#pragma once

#include <string>

#include "runtime/result.hpp"

namespace uvo::shell {

// Marks the top-level X11 window `xid` of this process keep-above. Main thread only. Fails when
// the id names no window of this process.
runtime::MaybeError keep_window_above(unsigned long xid);

// Asks the window manager to draw no frame around `xid` (title bar, borders and buttons), so the
// page covers the whole window. Main thread only. False when the window could not be found or
// still reports decorations.
bool remove_window_frame(unsigned long xid);

}  // namespace uvo::shell
