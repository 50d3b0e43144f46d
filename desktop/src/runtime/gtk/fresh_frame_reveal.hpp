// Shown again, a web view first presents the last frame its page drew before it was hidden:
// WebKit stops painting a hidden view and sends the page's new frame only after the window is
// mapped, a frame or two later. On a composited screen the window is therefore mapped fully
// transparent and made opaque once the page has drawn what it shows now.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace uvo::runtime::gtk {

class FreshFrameReveal {
 public:
  FreshFrameReveal() = default;
  ~FreshFrameReveal() { cancel(); }
  FreshFrameReveal(const FreshFrameReveal&) = delete;
  FreshFrameReveal& operator=(const FreshFrameReveal&) = delete;

  // Main thread, just before a hidden `window` holding `view` is shown. Does nothing on a screen
  // without a compositor, where a transparent window would not be transparent.
  void begin(GtkWidget* window, WebKitWebView* view);
  // The window is hidden or destroyed: nothing waits any more and the window is opaque.
  void cancel();

 private:
  struct PageCall;
  static void on_page_drawn(GObject* view, GAsyncResult* result, gpointer call);
  static gboolean on_waited_too_long(gpointer self);
  static void on_after_paint(GdkFrameClock* clock, gpointer self);
  void reveal_after_next_paint();
  void reveal();

  GtkWidget* window_ = nullptr;
  GCancellable* page_call_ = nullptr;
  guint too_long_ = 0;
  GdkFrameClock* clock_ = nullptr;
  gulong after_paint_ = 0;
};

}  // namespace uvo::runtime::gtk
