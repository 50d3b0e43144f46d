#include "runtime/gtk/web_window.hpp"

#include <gdk/gdkx.h>

#include "common/json_out.hpp"
#include "common/log.hpp"
#include "runtime/gtk/gtk_app.hpp"
#include "runtime/gtk/main_thread.hpp"
#include "runtime/gtk/monitor_info.hpp"
#include "runtime/gtk/page_bridge.hpp"

namespace uvo::runtime::gtk {

std::shared_ptr<WebWindow> WebWindow::create(GtkApp& app, const WindowSettings& settings) {
  std::shared_ptr<WebWindow> window(new WebWindow(app, settings.label));
  window->build(settings);
  return window;
}

WebWindow::~WebWindow() {
  // Windows live until the application ends or the window manager destroys them; a handle that
  // outlives its window only holds a dead label.
  if (pending_reload_ != 0) g_source_remove(pending_reload_);
}

void WebWindow::build(const WindowSettings& settings) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* gtk_win = GTK_WINDOW(window_);
  gtk_window_set_title(gtk_win, settings.title.c_str());
  gtk_window_set_skip_taskbar_hint(gtk_win, settings.skip_taskbar);
  gtk_window_set_skip_pager_hint(gtk_win, settings.skip_taskbar);
  // An undecorated GTK 3 window has no client-side frame and therefore no shadow; `shadow` only
  // matters for decorated windows, whose frame the window manager draws.
  gtk_window_set_decorated(gtk_win, settings.decorations);
  gtk_window_set_keep_above(gtk_win, settings.always_on_top);
  gtk_window_set_resizable(gtk_win, settings.resizable);
  gtk_window_set_default_size(gtk_win, settings.inner_size.width, settings.inner_size.height);
  if (settings.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, rgba);
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it
  WebKitSettings* web_settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(web_settings,
                                              TRUE);  // the inspector opens on request
  webkit_settings_set_enable_write_console_messages_to_stdout(web_settings,
                                                              app_.console_to_stdout());
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  // A small page without animations gains nothing from accelerated compositing, and without a
  // GPU (virtual machines, remote desktops) it runs through software OpenGL: a blinking caret
  // alone then costs a sixth of a core, and the web process twice the memory.
  webkit_settings_set_hardware_acceleration_policy(web_settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (settings.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  attach_page_bridge(*this, content);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  on_close_request_ = settings.on_close_request;
  on_destroyed_ = settings.on_destroyed;
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

  std::string page = settings.page;
  while (!page.empty() && page.front() == '/') page.erase(page.begin());
  webkit_web_view_load_uri(view_, (std::string(kOrigin) + "/" + page).c_str());
  if (settings.visible) gtk_widget_show(window_);
}

void WebWindow::on_destroy(GtkWidget* widget, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  window->reveal_.cancel();
  if (window->pending_reload_ != 0) g_source_remove(window->pending_reload_);
  window->pending_reload_ = 0;
  // The web view and its content manager may outlive this object (WebKit holds references of
  // its own while the page shuts down); nothing of theirs may call back into it.
  if (window->view_) {
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window->view_),
                                         window);
    g_signal_handlers_disconnect_by_data(window->view_, window);
  }
  g_signal_handlers_disconnect_by_data(widget, window);
  window->window_ = nullptr;
  window->view_ = nullptr;
  window->page_listeners_.clear();
  // Forgetting the window may end this object.
  const auto on_destroyed = std::move(window->on_destroyed_);
  window->app_.forget_window(*window);
  if (on_destroyed) on_destroyed();
}

gboolean WebWindow::on_map(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto& window = *static_cast<WebWindow*>(self);
  if (window.position_on_map_) {
    gtk_window_move(GTK_WINDOW(widget), window.position_on_map_->x, window.position_on_map_->y);
    window.position_on_map_.reset();
  }
  return FALSE;
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto& window = *static_cast<WebWindow*>(self);
  if (!window.on_close_request_) return FALSE;  // GTK destroys the window
  window.on_close_request_();
  return TRUE;
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document starts without listeners: the old page's handlers are gone.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebWindow*>(self)->page_listeners_.clear();
}

void WebWindow::on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer self) {
  // A page whose renderer died would stay blank for the rest of the run: load it again.
  auto& window = *static_cast<WebWindow*>(self);
  if (window.pending_reload_ != 0) return;  // the reload that waits answers this end too
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "was stopped";
  const auto wait = window.reload_schedule_.wait_after_end(CrashReloadSchedule::Clock::now());
  std::string when;
  if (wait.count() > 0) when = " in " + std::to_string(wait.count() / 1000) + " s";
  uvo::log::warn(kRuntimeLogTarget, "[webview] the page of window `" + window.label_ + "` " + why +
                                        "; reloading it" + when);
  if (wait.count() == 0) {
    webkit_web_view_reload(view);
    return;
  }
  window.pending_reload_ =
      g_timeout_add(static_cast<guint>(wait.count()), &WebWindow::on_reload_due, &window);
}

gboolean WebWindow::on_reload_due(gpointer self) {
  auto& window = *static_cast<WebWindow*>(self);
  window.pending_reload_ = 0;
  if (window.view_) webkit_web_view_reload(window.view_);
  return G_SOURCE_REMOVE;
}

std::string WebWindow::closed_text() const {
  return "window `" + label_ + "` has been closed";
}

MaybeError WebWindow::show() {
  return call_on_main([this]() -> MaybeError {
    if (!alive()) return closed_text();
    if (!gtk_widget_get_visible(window_)) reveal_.begin(window_, view_);
    gtk_widget_show(window_);
    return std::nullopt;
  });
}

MaybeError WebWindow::hide() {
  return call_on_main([this]() -> MaybeError {
    if (!alive()) return closed_text();
    reveal_.cancel();
    gtk_widget_hide(window_);
    return std::nullopt;
  });
}

MaybeError WebWindow::set_focus() {
  return call_on_main([this]() -> MaybeError {
    if (!alive()) return closed_text();
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return std::nullopt;
  });
}

MaybeError WebWindow::set_position(Position position) {
  return call_on_main([this, position]() -> MaybeError {
    if (!alive()) return closed_text();
    gtk_window_move(GTK_WINDOW(window_), position.x, position.y);
    if (!gtk_widget_get_mapped(window_)) {
      // GTK honours a move of an unmapped window only before its first show; shown again, the
      // window maps where it was last. So the X window is moved now (it then maps in its new
      // place), and the move is made once more when it is mapped, in case the window manager
      // placed it by itself.
      if (GdkWindow* gdk_window = gtk_widget_get_window(window_))
        gdk_window_move(gdk_window, position.x, position.y);
      position_on_map_ = position;
    }
    return std::nullopt;
  });
}

MaybeError WebWindow::set_size(Size size) {
  return call_on_main([this, size]() -> MaybeError {
    if (!alive()) return closed_text();
    if (size.width <= 0 || size.height <= 0) return std::string("a window size must be positive");
    gtk_window_resize(GTK_WINDOW(window_), size.width, size.height);
    return std::nullopt;
  });
}

MaybeError WebWindow::start_dragging() {
  return call_on_main([this]() -> MaybeError {
    if (!alive()) return closed_text();
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (!gdk_window || !gtk_widget_get_visible(window_))
      return std::string("the window is not shown");
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::string("no pointer device");
    GdkModifierType mask{};
    gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &mask);
    // The press may already be over by the time the page's message arrives; a move started then
    // would follow the pointer until the next click.
    if (!(mask & GDK_BUTTON1_MASK)) return std::nullopt;
    int root_x = 0;
    int root_y = 0;
    gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, root_x, root_y,
                               gtk_get_current_event_time());
    return std::nullopt;
  });
}

MaybeError WebWindow::set_always_on_top(bool on_top) {
  return call_on_main([this, on_top]() -> MaybeError {
    if (!alive()) return closed_text();
    gtk_window_set_keep_above(GTK_WINDOW(window_), on_top);
    return std::nullopt;
  });
}

MaybeError WebWindow::set_decorations(bool decorated) {
  return call_on_main([this, decorated]() -> MaybeError {
    if (!alive()) return closed_text();
    gtk_window_set_decorated(GTK_WINDOW(window_), decorated);
    if (decorated) return std::nullopt;
    // GTK tells the window manager only about a change of the setting. The hint is written
    // again and read back from the server, so that a success means the window asks for no frame.
    gtk_widget_realize(window_);
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    gdk_window_set_decorations(gdk_window, static_cast<GdkWMDecoration>(0));
    GdkWMDecoration decorations{};
    if (gdk_window_get_decorations(gdk_window, &decorations) && decorations != 0)
      return std::string("the window still asks the window manager for a frame");
    return std::nullopt;
  });
}

Result<bool> WebWindow::is_visible() {
  return call_on_main([this]() -> Result<bool> {
    if (!alive()) return Result<bool>::err(closed_text());
    return Result<bool>::ok(gtk_widget_get_visible(window_));
  });
}

Result<std::optional<Monitor>> WebWindow::current_monitor() {
  using R = Result<std::optional<Monitor>>;
  return call_on_main([this]() -> R {
    if (!alive()) return R::err(closed_text());
    gtk_widget_realize(window_);
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
    if (!monitor) return R::ok(std::nullopt);
    return R::ok(describe_monitor(monitor));
  });
}

// The frame's rectangle once the window is mapped. Before that no frame exists, so the window's
// own position and the size it will map with stand in.
static Rect outer_rect(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window && gdk_window_is_visible(gdk_window)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    return {{frame.x, frame.y}, {frame.width, frame.height}};
  }
  Rect r;
  gtk_window_get_position(GTK_WINDOW(window), &r.position.x, &r.position.y);
  gtk_window_get_size(GTK_WINDOW(window), &r.size.width, &r.size.height);
  return r;
}

Result<Position> WebWindow::outer_position() {
  return call_on_main([this]() -> Result<Position> {
    if (!alive()) return Result<Position>::err(closed_text());
    return Result<Position>::ok(outer_rect(window_).position);
  });
}

Result<Position> WebWindow::inner_position() {
  return call_on_main([this]() -> Result<Position> {
    if (!alive()) return Result<Position>::err(closed_text());
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    // Unmapped, the window has no frame: the client area starts where the window does.
    if (!gdk_window || !gdk_window_is_visible(gdk_window))
      return Result<Position>::ok(outer_rect(window_).position);
    Position origin;
    gdk_window_get_origin(gdk_window, &origin.x, &origin.y);
    return Result<Position>::ok(origin);
  });
}

Result<Size> WebWindow::outer_size() {
  return call_on_main([this]() -> Result<Size> {
    if (!alive()) return Result<Size>::err(closed_text());
    return Result<Size>::ok(outer_rect(window_).size);
  });
}

Result<Size> WebWindow::inner_size() {
  return call_on_main([this]() -> Result<Size> {
    if (!alive()) return Result<Size>::err(closed_text());
    Size s;
    gtk_window_get_size(GTK_WINDOW(window_), &s.width, &s.height);
    return Result<Size>::ok(s);
  });
}

Result<unsigned long> WebWindow::x11_window() {
  using R = Result<unsigned long>;
  return call_on_main([this]() -> R {
    if (!alive()) return R::err(closed_text());
    gtk_widget_realize(window_);
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
      return R::err("the window is not an X11 window");
    return R::ok(static_cast<unsigned long>(gdk_x11_window_get_xid(gdk_window)));
  });
}

void WebWindow::open_devtools() {
  call_on_main([this] {
    if (alive()) webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
  });
}

MaybeError WebWindow::eval(std::string script) {
  return call_on_main([this, script = std::move(script)]() -> MaybeError {
    if (!alive()) return closed_text();
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return std::nullopt;
  });
}

std::uint64_t WebWindow::add_page_listener(std::string event) {
  const auto id = next_listener_++;
  page_listeners_.emplace(id, std::move(event));
  return id;
}

void WebWindow::remove_page_listener(std::uint64_t id) {
  page_listeners_.erase(id);
}

void WebWindow::deliver_event(const std::string& event, const std::string& payload_json) {
  if (!alive()) return;
  for (const auto& [id, name] : page_listeners_) {
    if (name != event) continue;
    // Event name and payload travel as string literals and are parsed by the bridge, so no
    // payload text can become code.
    std::string script =
        "window.__UVO_DELIVER__&&window.__UVO_DELIVER__(" + std::to_string(id) + ",";
    uvo::append_json_string(script, event);
    script += ",";
    uvo::append_json_string(script, payload_json);
    script += ");";
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace uvo::runtime::gtk
