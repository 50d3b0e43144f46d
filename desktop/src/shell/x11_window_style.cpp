/*
 * Applies keep-above and frame removal to a top-level window of this process through GDK on an X11
 * display. Each call first finds the GdkWindow for the X11 id and fails when GDK does not know it.
 */
#include "shell/x11_window_style.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <cstdio>

namespace uvo::shell {
namespace {

GdkWindow* own_window(unsigned long xid) {
  GdkDisplay* display = gdk_display_get_default();
  // Gives null on any display that is not X11, so both styling calls then fail.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_window_lookup_for_display(display, static_cast<Window>(xid));
}

std::string hex_id(unsigned long xid) {
  char text[32];
  // Formats the id in hex with a "0x" prefix for the error text.
  std::snprintf(text, sizeof text, "0x%lx", xid);
  return text;
}

}  // namespace

runtime::MaybeError keep_window_above(unsigned long xid) {
  GdkWindow* window = own_window(xid);
  if (!window) return "no window " + hex_id(xid) + " on this display";
  gdk_window_set_keep_above(window, TRUE);
  return std::nullopt;
}

bool remove_window_frame(unsigned long xid) {
  GdkWindow* window = own_window(xid);
  if (!window) return false;
  gdk_window_set_decorations(window, static_cast<GdkWMDecoration>(0));
  GdkWMDecoration decorations{};
  // Success when the decorations cannot be read back or read back as none. Only a readable
  // non-zero value counts as failure.
  return !gdk_window_get_decorations(window, &decorations) || decorations == 0;
}

}  // namespace uvo::shell
