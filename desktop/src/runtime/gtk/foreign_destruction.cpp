#include "runtime/gtk/foreign_destruction.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "common/log.hpp"
#include "runtime/gtk/gtk_app.hpp"

// Last: the extension interface of Xlib (XESetWireToEvent, XESetWireToError) defines min and max as
// macros.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xproto.h>
#include <X11/extensions/render.h>
#include <gdk/gdkx.h>
#undef min
#undef max
// clang-format on

namespace uvo::runtime::gtk {
namespace {

// Request serials grow without bound in Xlib but are compared the way the server counts them.
bool serial_after(unsigned long serial, unsigned long reference) {
  return static_cast<long>(serial - reference) > 0;
}

// A few destructions are enough: errors arrive within moments of the one that caused them.
constexpr std::size_t kRememberedDestructions = 8;

// Xlib's conversions, which the hooks below wrap: of one error code to the event handed to the
// error handler (returning False there drops the error), and of DestroyNotify.
using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);
using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// All of it is touched on the main thread only: GDK reads the X connection there, and the hook
// runs while it reads.
struct Guard {
  Display* display = nullptr;
  RenderCodes render;
  std::vector<ForeignDestruction> destructions;
  bool cleanup_pending = false;
  std::array<WireToError, 256> previous_wire_to_error{};  // by error code
  WireToEvent xlib_destroy_notify = nullptr;
};

Guard& guard() {
  static Guard instance;
  return instance;
}

// Xlib converts every error with this before it calls whichever error handler is installed at
// the moment, whether the error arrived with a reply or along with events. That matters because
// GDK puts its own handler in place while one of its error traps is open, and that handler ends
// the program on an error from before the trap: a clean-up error read while GTK has a trap open
// would otherwise never be seen here.
Bool on_x_error_converted(Display* display, XErrorEvent* error, xError* wire) {
  auto& g = guard();
  const WireToError previous = g.previous_wire_to_error[error->error_code & 0xff];
  if (previous && !previous(display, error, wire)) return False;
  const XErrorFacts facts{error->error_code, error->request_code, error->resourceid, error->serial};
  if (display != g.display || !caused_by_foreign_destruction(facts, g.destructions, g.render))
    return True;
  char line[160];
  std::snprintf(line, sizeof line,
                "[window] ignored X error %d (request %d.%d, resource 0x%lx) about a window "
                "destroyed by another program",
                facts.error_code, facts.request_code, error->minor_code, facts.resource);
  log::debug(kRuntimeLogTarget, line);
  return False;
}

// Runs once the program has handled the destruction (GTK destroys the widget while it handles
// the event, before lower-priority work): requests made from now on owe nothing to it.
gboolean end_cleanup(gpointer) {
  auto& g = guard();
  g.cleanup_pending = false;
  if (g.destructions.empty() || g.destructions.back().cleanup_end_serial != 0)
    return G_SOURCE_REMOVE;
  auto& ended = g.destructions.back();
  // The clean-up's failed requests come back now, so that the serial below follows every one.
  XSync(g.display, False);
  // The serial 0 stands for "still cleaning up"; a wrapped counter must not look like it.
  ended.cleanup_end_serial = std::max<unsigned long>(NextRequest(g.display), 1);
  for (const unsigned long window : ended.windows) {
    char line[120];
    std::snprintf(line, sizeof line, "[window] window 0x%lx was destroyed by another program",
                  window);
    log::warn(kRuntimeLogTarget, line);
  }
  return G_SOURCE_REMOVE;
}

void note_destruction(unsigned long window, unsigned long serial) {
  auto& g = guard();
  if (g.destructions.empty() || g.destructions.back().cleanup_end_serial != 0) {
    if (g.destructions.size() == kRememberedDestructions)
      g.destructions.erase(g.destructions.begin());
    g.destructions.push_back({{}, serial, 0});
  }
  auto& current = g.destructions.back();
  if (std::find(current.windows.begin(), current.windows.end(), window) == current.windows.end())
    current.windows.push_back(window);
  if (!g.cleanup_pending) {
    g.cleanup_pending = true;
    g_idle_add_full(G_PRIORITY_LOW, end_cleanup, nullptr, nullptr);
  }
}

// Runs as Xlib reads the event off the connection, before it reads whatever follows, so the
// destruction is known before the errors that follow it arrive; GDK sees the event only later,
// and an error read while waiting for a reply is handled at once. No X call may be made here.
Bool on_destroy_notify_read(Display* display, XEvent* event, xEvent* wire) {
  auto& g = guard();
  const Bool keep = g.xlib_destroy_notify(display, event, wire);
  if (display != g.display || event->type != DestroyNotify) return keep;
  // A window GDK still counts as alive was not destroyed by this program: GDK marks its own
  // windows destroyed before it asks the server. Other programs' windows that GDK knows (a
  // tray's socket) are theirs to destroy, and GDK expects that.
  GdkWindow* window = gdk_x11_window_lookup_for_display(gdk_x11_lookup_xdisplay(display),
                                                        event->xdestroywindow.window);
  if (window && !gdk_window_is_destroyed(window) &&
      gdk_window_get_window_type(window) != GDK_WINDOW_FOREIGN)
    note_destruction(event->xdestroywindow.window, event->xdestroywindow.serial);
  return keep;
}

}  // namespace

bool caused_by_foreign_destruction(const XErrorFacts& error,
                                   const std::vector<ForeignDestruction>& destructions,
                                   const RenderCodes& render) {
  for (const auto& destruction : destructions) {
    if (!serial_after(error.serial, destruction.after_serial)) continue;
    const bool names_dead_window = std::find(destruction.windows.begin(), destruction.windows.end(),
                                             error.resource) != destruction.windows.end();
    if ((error.error_code == BadWindow || error.error_code == BadDrawable) && names_dead_window)
      return true;
    const bool during_cleanup = destruction.cleanup_end_serial == 0 ||
                                serial_after(destruction.cleanup_end_serial, error.serial);
    // A window's pictures die with it and their names appear nowhere else; so does a native
    // child whose end GDK learnt from its parent's before its own notice was read, which a Render
    // request may still name as a drawable while the program cleans up.
    const bool render_request =
        render.major_opcode >= 0 && error.request_code == render.major_opcode;
    if (render_request && during_cleanup &&
        ((render.bad_picture >= 0 && error.error_code == render.bad_picture) ||
         error.error_code == BadDrawable))
      return true;
  }
  return false;
}

void tolerate_foreign_window_destruction(GdkDisplay* display) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  auto& g = guard();
  if (g.display) return;
  g.display = gdk_x11_display_get_xdisplay(display);
  int first_event = 0;
  int first_error = 0;
  if (XQueryExtension(g.display, RENDER_NAME, &g.render.major_opcode, &first_event, &first_error)) {
    g.render.bad_picture = first_error + BadPicture;
  } else {
    g.render = {};
  }
  // Only these codes are ever dropped; every other error is converted as before.
  for (const int code : {BadWindow, BadDrawable, g.render.bad_picture}) {
    if (code < 0 || code > 255) continue;
    g.previous_wire_to_error[code] = XESetWireToError(g.display, code, on_x_error_converted);
  }
  g.xlib_destroy_notify = XESetWireToEvent(g.display, DestroyNotify, on_destroy_notify_read);
}

}  // namespace uvo::runtime::gtk
