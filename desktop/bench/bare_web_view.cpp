// The floor under the widget's memory: a bare WebKitGTK window with the widget's size and
// rendering settings (380 x 620, undecorated, no accelerated compositing, document-viewer cache
// model), showing a small page whose text field holds the focus, so that its caret blinks as the
// widget's does on a first start. It uses none of the program's runtime, so what it costs is what
// WebKitGTK itself costs for such a view. footprint.sh measures it beside the widget.
//
//   bare_web_view [--exit-when-ready] [--hide-gl-drivers]
//
// Prints "ready: input focused" once the page has loaded and its field has the focus, or
// "ready: input not focused". With --exit-when-ready it then ends: status 0 only when focused.
// --hide-gl-drivers also keeps the GL driver out of this process while GTK and the web context
// start, as the widget does, to show what the view costs with that saving too.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

#include "runtime/gtk/gl_drivers_hidden.hpp"

namespace {

constexpr int kWidth = 380;
constexpr int kHeight = 620;

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>bare view</title><style>
body { margin: 0; font: 14px sans-serif; background: #1d1f27; color: #e8e8ee; }
main { padding: 20px; }
input { width: 100%; box-sizing: border-box; padding: 8px; font: inherit; }
</style></head>
<body><main><h1>Rankings</h1><p>Pick a username to join.</p>
<input id="username" placeholder="Username" autofocus></main></body></html>)";

constexpr const char* kFocusScript =
    "const field = document.getElementById('username');"
    "field.focus();"
    "document.activeElement === field;";

struct BareView {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool exit_when_ready = false;
  int status = 0;
};

void on_focus_checked(GObject* source, GAsyncResult* result, gpointer data) {
  auto& bare = *static_cast<BareView*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  const bool focused = value != nullptr && jsc_value_to_boolean(value);
  if (error != nullptr) {
    std::fprintf(stderr, "bare_web_view: %s\n", error->message);
    g_error_free(error);
  }
  if (value != nullptr) g_object_unref(value);
  std::printf("ready: input %s\n", focused ? "focused" : "not focused");
  std::fflush(stdout);
  bare.status = focused ? 0 : 1;
  if (bare.exit_when_ready) gtk_main_quit();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto& bare = *static_cast<BareView*>(data);
  // The caret only blinks in the focused widget of the active window.
  gtk_window_present(GTK_WINDOW(bare.window));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  webkit_web_view_evaluate_javascript(view, kFocusScript, -1, nullptr, nullptr, nullptr,
                                      on_focus_checked, &bare);
}

}  // namespace

int main(int argc, char** argv) {
  BareView bare;
  bool hide_gl = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--exit-when-ready") == 0) {
      bare.exit_when_ready = true;
    } else if (std::strcmp(argv[i], "--hide-gl-drivers") == 0) {
      hide_gl = true;
    } else {
      std::fprintf(stderr, "usage: bare_web_view [--exit-when-ready] [--hide-gl-drivers]\n");
      return 2;
    }
  }

  gdk_set_allowed_backends("x11");
  WebKitWebContext* context = nullptr;
  {
    // As in the widget when asked: the GL vendors stay hidden until the web context exists, and
    // the web processes inherit the environment as it was.
    const uvo::ScopedEnvironment gl_drivers_hidden =
        hide_gl ? uvo::runtime::gtk::hide_gl_drivers() : uvo::ScopedEnvironment({});
    if (!gtk_init_check(nullptr, nullptr)) {
      std::fprintf(stderr, "bare_web_view: cannot open the X11 display (is DISPLAY set?)\n");
      return 1;
    }
    context = webkit_web_context_new();
  }
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  bare.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(bare.window), "bare web view");
  gtk_window_set_decorated(GTK_WINDOW(bare.window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(bare.window), kWidth, kHeight);
  g_signal_connect(bare.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(bare.view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(bare.view, "load-changed", G_CALLBACK(on_load_changed), &bare);
  gtk_container_add(GTK_CONTAINER(bare.window), GTK_WIDGET(bare.view));
  gtk_widget_show_all(bare.window);
  webkit_web_view_load_html(bare.view, kPage, nullptr);

  gtk_main();
  g_object_unref(context);
  return bare.status;
}
