// Tells when the screen's size, its monitors or a work area (the screen less panels and docks)
// changed: RandR changes as GDK reports them, and the window manager's _NET_WORKAREA and
// _GTK_WORKAREAS_D0 on the root window.
#pragma once

#include <gdk/gdk.h>

#include <functional>

namespace uvo::runtime::gtk {

class ScreenWatch {
 public:
  // Main thread. `on_settled` runs on the main thread once changes stop for a moment: one RandR
  // change brings several signals, and the window manager moves its work area only after it.
  explicit ScreenWatch(std::function<void()> on_settled);
  ~ScreenWatch();
  ScreenWatch(const ScreenWatch&) = delete;
  ScreenWatch& operator=(const ScreenWatch&) = delete;

 private:
  static void on_screen_signal(GdkScreen*, gpointer self);
  static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer self);
  static gboolean on_quiet(gpointer self);
  void changed();

  std::function<void()> on_settled_;
  GdkScreen* screen_ = nullptr;
  GdkWindow* root_ = nullptr;
  unsigned long work_area_atom_ = 0;
  unsigned long gtk_work_areas_atom_ = 0;
  guint pending_ = 0;  // the timer that waits for changes to stop
};

}  // namespace uvo::runtime::gtk
