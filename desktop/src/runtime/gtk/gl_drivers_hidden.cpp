#include "runtime/gtk/gl_drivers_hidden.hpp"

namespace uvo::runtime::gtk {

// GDK_GL=disable stops GDK's GLX probe. The EGL dispatcher (libglvnd) reads its vendor list once
// per process, at the first EGL call: a list naming no vendor file leaves this process without
// EGL for good, and WebKit then draws its views from shared memory.
ScopedEnvironment hide_gl_drivers() {
  return ScopedEnvironment(
      {{"GDK_GL", "disable"}, {"__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null"}});
}

}  // namespace uvo::runtime::gtk
