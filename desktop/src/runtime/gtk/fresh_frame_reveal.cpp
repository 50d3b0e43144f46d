#include "runtime/gtk/fresh_frame_reveal.hpp"

#include <memory>

namespace uvo::runtime::gtk {
namespace {

// Resolves once the page is visible and has drawn two frames since: the first holds what the
// page changed as it became visible (figures kept while hidden), and by the second that frame
// has been sent to the window. Runs in a world of its own, apart from the page's scripts.
constexpr const char* kTwoFramesShown =
    "if (document.hidden) await new Promise((r) => "
    "document.addEventListener('visibilitychange', r, {once: true}));"
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));";
constexpr const char* kScriptWorld = "uvo-runtime-reveal";

// A page that does not answer (still loading, its process gone) must not keep the window unseen.
constexpr guint kLongestWaitMs = 300;

}  // namespace

// Outlives a cancelled reveal: the engine answers every call, cancelled or not.
struct FreshFrameReveal::PageCall {
  FreshFrameReveal* owner;
  GCancellable* cancellable;
};

void FreshFrameReveal::begin(GtkWidget* window, WebKitWebView* view) {
  cancel();
  if (!gdk_screen_is_composited(gtk_widget_get_screen(window))) return;
  window_ = window;
  gtk_widget_set_opacity(window_, 0.0);
  page_call_ = g_cancellable_new();
  auto* call = new PageCall{this, G_CANCELLABLE(g_object_ref(page_call_))};
  webkit_web_view_call_async_javascript_function(view, kTwoFramesShown, -1, nullptr, kScriptWorld,
                                                 nullptr, page_call_, on_page_drawn, call);
  too_long_ = g_timeout_add(kLongestWaitMs, on_waited_too_long, this);
}

void FreshFrameReveal::cancel() {
  if (!window_) return;
  reveal();
}

void FreshFrameReveal::on_page_drawn(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<PageCall> call(static_cast<PageCall*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                              result, &error))
    g_object_unref(value);
  if (error) g_error_free(error);  // a failed call reveals the window just the same
  const bool cancelled = g_cancellable_is_cancelled(call->cancellable);
  g_object_unref(call->cancellable);
  if (!cancelled) call->owner->reveal_after_next_paint();
}

gboolean FreshFrameReveal::on_waited_too_long(gpointer self) {
  auto& reveal = *static_cast<FreshFrameReveal*>(self);
  reveal.too_long_ = 0;
  reveal.reveal();
  return G_SOURCE_REMOVE;
}

void FreshFrameReveal::reveal_after_next_paint() {
  // The page's frame has reached the view, which repaints the window at its next frame; made
  // opaque before that, the window would still show the old frame for a moment.
  if (clock_) return;  // already waiting for that frame
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window_);
  if (!clock) {
    reveal();
    return;
  }
  clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
  after_paint_ = g_signal_connect(clock_, "after-paint", G_CALLBACK(on_after_paint), this);
  gtk_widget_queue_draw(window_);
}

void FreshFrameReveal::on_after_paint(GdkFrameClock*, gpointer self) {
  static_cast<FreshFrameReveal*>(self)->reveal();
}

void FreshFrameReveal::reveal() {
  if (page_call_) {
    g_cancellable_cancel(page_call_);
    g_object_unref(page_call_);
    page_call_ = nullptr;
  }
  if (too_long_ != 0) g_source_remove(too_long_);
  too_long_ = 0;
  if (clock_) {
    g_signal_handler_disconnect(clock_, after_paint_);
    g_object_unref(clock_);
    clock_ = nullptr;
    after_paint_ = 0;
  }
  if (window_) gtk_widget_set_opacity(window_, 1.0);
  window_ = nullptr;
}

}  // namespace uvo::runtime::gtk
