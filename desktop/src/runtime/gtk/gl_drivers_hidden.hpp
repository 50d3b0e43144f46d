// Keeps the OpenGL drivers out of this process while GTK and WebKit start.
//
// This process never draws with OpenGL: pages render without accelerated compositing and GTK
// draws with cairo. Yet GDK probes GLX when it opens the display, and WebKit opens an EGL display
// when its web context is created; with Mesa each maps a driver and LLVM (about 30 MiB) and, for
// the software rasterizer, a thread per core. While both start, the GL vendors are hidden from
// this process; afterwards the environment is put back exactly as it was, so that the web
// processes, which need EGL, inherit it unchanged.
#pragma once

#include "common/scoped_environment.hpp"

namespace uvo::runtime::gtk {

// Main thread, before gtk_init and before any other thread reads the environment; keep the
// result until the web context exists.
ScopedEnvironment hide_gl_drivers();

}  // namespace uvo::runtime::gtk
