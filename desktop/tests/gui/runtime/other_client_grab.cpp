/*
 * Holds a key grab from a second X connection of its own, so the grab belongs to another client,
 * until destruction.
 */
#include "other_client_grab.hpp"

#include <X11/Xlib.h>

OtherClientGrab::OtherClientGrab(const char* key) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key));
  XGrabKey(display, code, ControlMask | Mod1Mask, DefaultRootWindow(display), False, GrabModeAsync,
           GrabModeAsync);
  // The grab is on the server before the constructor returns, so a registration made next already
  // meets it.
  XSync(display, False);
  display_ = display;
}

OtherClientGrab::~OtherClientGrab() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}
