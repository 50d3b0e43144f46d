// Which X errors the runtime drops after another client destroyed one of its windows, and the
// probe that the destruction test uses to see what still reaches GDK.
// gtest first: X11's macros (None, Bool, ...) would break its headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
// clang-format on

#include <vector>

#include "runtime/gtk/foreign_destruction.hpp"
#include "x_error_probe.hpp"

// Maps the window inside a GDK error trap and returns the error code the trap caught, or 0 when no
// X error reached it.
int trapped_error_of_mapping(unsigned long window) {
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  XMapWindow(gdk_x11_display_get_xdisplay(display), window);
  return gdk_x11_display_error_trap_pop(display);
}

// Sends the map request outside any trap, waits until its error has reached the connection, and
// only then reads it with a trap pushed, so the error is handled during a trap that its request
// came before.
void read_error_of_mapping_inside_a_later_trap(unsigned long window) {
  GdkDisplay* display = gdk_display_get_default();
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  XMapWindow(xdisplay, window);
  XFlush(xdisplay);
  g_usleep(200 * 1000);  // the error is on the connection by then
  gdk_x11_display_error_trap_push(display);
  XEventsQueued(xdisplay, QueuedAfterReading);
  gdk_x11_display_error_trap_pop_ignored(display);
}

// An id from this client's range that was never created, so any request naming it fails without a
// destruction behind it.
unsigned long unused_window_id() {
  return XAllocID(gdk_x11_display_get_xdisplay(gdk_display_get_default()));
}

namespace {

TEST(ForeignDestruction, OnlyErrorsAboutTheDeadWindowAfterItDiedCount) {
  namespace gtk = uvo::runtime::gtk;
  using gtk::caused_by_foreign_destruction;
  // Destructions and errors are matched by this id, and by its child kDead + 1.
  constexpr unsigned long kDead = 0x600000b;
  const gtk::RenderCodes render{139, 143};
  // The dead window and its child died at serial 100, and the clean-up ended at 200: window errors
  // count only after 100, Render errors only in 101 to 199.
  const std::vector<gtk::ForeignDestruction> cleaned_up = {{{kDead, kDead + 1}, 100, 200}};
  // A clean-up still running, its end given as 0: any later Render error counts, even at serial
  // 5000.
  const std::vector<gtk::ForeignDestruction> cleaning_up = {{{kDead}, 100, 0}};
  struct Case {
    const char* what;
    gtk::XErrorFacts error;
    const std::vector<gtk::ForeignDestruction>& destructions;
    bool dropped;
  };
  // Each case is error code, request code, resource and serial. BadWindow at serial 100 is kept
  // because only serials after the death count. BadPicture (143) from request 139 is dropped at
  // 199 but kept at 200, and kept under request 140.
  const Case cases[] = {
      {"BadWindow naming the dead window", {BadWindow, 12, kDead, 150}, cleaned_up, true},
      {"BadDrawable naming its child", {BadDrawable, 62, kDead + 1, 300}, cleaned_up, true},
      {"BadWindow from before it died", {BadWindow, 12, kDead, 100}, cleaned_up, false},
      {"BadWindow naming another window", {BadWindow, 12, kDead + 2, 150}, cleaned_up, false},
      {"BadAccess naming the dead window", {BadAccess, 33, kDead, 150}, cleaned_up, false},
      {"BadMatch naming the dead window", {BadMatch, 12, kDead, 150}, cleaned_up, false},
      {"BadPicture during the clean-up", {143, 139, 0x6000015, 199}, cleaned_up, true},
      {"BadPicture while it still runs", {143, 139, 0x6000015, 5000}, cleaning_up, true},
      {"BadPicture after the clean-up", {143, 139, 0x6000015, 200}, cleaned_up, false},
      {"BadPicture from before it died", {143, 139, 0x6000015, 90}, cleaned_up, false},
      {"the same code from another extension", {143, 140, 0x6000015, 150}, cleaned_up, false},
      {"Render BadDrawable during the clean-up",
       {BadDrawable, 139, 0x6000015, 199},
       cleaned_up,
       true},
      {"Render BadDrawable after the clean-up",
       {BadDrawable, 139, 0x6000015, 200},
       cleaned_up,
       false},
      {"BadDrawable of another request during the clean-up",
       {BadDrawable, 62, 0x6000015, 199},
       cleaned_up,
       false},
      {"no destruction at all", {BadWindow, 12, kDead, 150}, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(caused_by_foreign_destruction(c.error, c.destructions, render), c.dropped) << c.what;
  }
  // A default RenderCodes, as for a server without Render, lets no Render-looking error be
  // dropped.
  EXPECT_FALSE(caused_by_foreign_destruction({143, 139, 1, 150}, cleaned_up, gtk::RenderCodes{}))
      << "a server without Render";
}

}  // namespace
