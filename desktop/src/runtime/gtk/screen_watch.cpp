/*
 * Debounces screen changes into one callback. GDK's screen signals and, on X11, property changes
 * of the two work-area atoms on the root window all feed changed(), which restarts a single quiet
 * timer; when it expires, on_quiet clears the timer id and calls on_settled. The watch passes
 * itself as callback data everywhere, so the destructor must remove the timer, the root filter and
 * the signal handlers before the object goes.
 */
#include "runtime/gtk/screen_watch.hpp"

#include <gdk/gdkx.h>

namespace uvo::runtime::gtk {
namespace {

// Long enough to take a RandR change and the window manager's new work area together, short
// enough that a widget left outside a shrunken screen comes back before anyone looks for it.
constexpr guint kQuietMs = 250;

}  // namespace

ScreenWatch::ScreenWatch(std::function<void()> on_settled) : on_settled_(std::move(on_settled)) {
  screen_ = gdk_screen_get_default();
  // With no default screen the watch stays inert: no signals, no timer, and the destructor finds
  // nothing to undo.
  if (!screen_) return;
  g_signal_connect(screen_, "size-changed", G_CALLBACK(on_screen_signal), this);
  g_signal_connect(screen_, "monitors-changed", G_CALLBACK(on_screen_signal), this);
  GdkDisplay* display = gdk_screen_get_display(screen_);
  // On other display backends only the GDK signals are watched; root_ stays null, so the
  // destructor skips the filter removal.
  if (!GDK_IS_X11_DISPLAY(display)) return;
  work_area_atom_ = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WORKAREA");
  gtk_work_areas_atom_ = gdk_x11_get_xatom_by_name_for_display(display, "_GTK_WORKAREAS_D0");
  root_ = gdk_screen_get_root_window(screen_);
  // Property changes are added to the root window's existing event mask rather than replacing it,
  // so events that other code selected keep arriving.
  gdk_window_set_events(
      root_, static_cast<GdkEventMask>(gdk_window_get_events(root_) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(root_, on_root_event, this);
}

ScreenWatch::~ScreenWatch() {
  if (pending_ != 0) g_source_remove(pending_);
  if (root_) gdk_window_remove_filter(root_, on_root_event, this);
  if (screen_) g_signal_handlers_disconnect_by_data(screen_, this);
}

void ScreenWatch::on_screen_signal(GdkScreen*, gpointer self) {
  static_cast<ScreenWatch*>(self)->changed();
}

GdkFilterReturn ScreenWatch::on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto& watch = *static_cast<ScreenWatch*>(self);
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type == PropertyNotify && (event->xproperty.atom == watch.work_area_atom_ ||
                                        event->xproperty.atom == watch.gtk_work_areas_atom_))
    watch.changed();
  // The event goes on to GDK whether it matched or not: the filter only observes.
  return GDK_FILTER_CONTINUE;
}

void ScreenWatch::changed() {
  // Each change cancels the waiting timer and starts a fresh one: signals at 0, 100 and 200 ms
  // give a single on_settled, at 450 ms.
  if (pending_ != 0) g_source_remove(pending_);
  pending_ = g_timeout_add(kQuietMs, on_quiet, this);
}

gboolean ScreenWatch::on_quiet(gpointer self) {
  auto& watch = *static_cast<ScreenWatch*>(self);
  // Cleared before the callback because returning G_SOURCE_REMOVE ends this source; a change
  // raised inside the callback then schedules a new timer.
  watch.pending_ = 0;
  if (watch.on_settled_) watch.on_settled_();
  return G_SOURCE_REMOVE;
}

}  // namespace uvo::runtime::gtk
