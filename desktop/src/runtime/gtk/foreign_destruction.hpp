// Another X client may destroy one of the program's windows (`xdotool windowclose`, a window
// manager that kills instead of asking). GDK then drops the window and GTK destroys its widget,
// but requests already on their way to the server, and the freeing of the window's Render
// pictures during that clean-up, fail; GDK's own X error handler ends the process on the first
// of those errors. The destruction is noted as Xlib reads it off the connection, and the errors
// it causes are dropped before GDK's handler sees them; every other error still reaches GDK, so
// real faults surface as before.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <vector>

namespace uvo::runtime::gtk {

// What the X server said about a failed request, as the handler sees it.
struct XErrorFacts {
  int error_code = 0;
  int request_code = 0;  // major opcode
  unsigned long resource = 0;
  unsigned long serial = 0;
};

// Windows of this program that another client destroyed at one moment, and the requests that
// can only have failed because of it.
struct ForeignDestruction {
  std::vector<unsigned long> windows;  // the window and its native children
  unsigned long after_serial = 0;      // the last request the server handled before they died
  // The first request made after the program had cleaned up after them; 0 while it cleans up.
  unsigned long cleanup_end_serial = 0;
};

// The Render extension's numbers on this display; absent when the server lacks it.
struct RenderCodes {
  int major_opcode = -1;
  int bad_picture = -1;  // the extension's first error code plus its BadPicture
};

// True when `error` is about a window in `destructions` and came from a request the server
// handled after it died: BadWindow or BadDrawable naming the dead window itself, or a Render
// BadPicture or BadDrawable from a request made before the clean-up ended (a window's pictures
// die with it, and so may native children whose notices GDK had no use for). Everything else is a
// real fault.
bool caused_by_foreign_destruction(const XErrorFacts& error,
                                   const std::vector<ForeignDestruction>& destructions,
                                   const RenderCodes& render);

// Starts watching for the destruction of the program's windows by other clients and puts the
// error filter in front of every error handler, GDK's traps included. Main thread, once, after the
// display is open.
void tolerate_foreign_window_destruction(GdkDisplay* display);

}  // namespace uvo::runtime::gtk
