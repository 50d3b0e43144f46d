// One top-level GtkWindow holding one WebKitWebView, and the page-side event listeners that the
// page registered through the bridge.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "runtime/crash_reload_schedule.hpp"
#include "runtime/gtk/fresh_frame_reveal.hpp"
#include "runtime/window.hpp"

namespace uvo::runtime::gtk {

class GtkApp;

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  // Main thread. Builds the window (hidden unless settings.visible) and starts loading the page.
  static std::shared_ptr<WebWindow> create(GtkApp& app, const WindowSettings& settings);
  ~WebWindow() override;

  const std::string& label() const override { return label_; }

  MaybeError show() override;
  MaybeError hide() override;
  MaybeError set_focus() override;
  MaybeError set_position(Position position) override;
  MaybeError set_size(Size inner_size) override;
  MaybeError start_dragging() override;
  MaybeError set_always_on_top(bool on_top) override;
  MaybeError set_decorations(bool decorated) override;
  Result<bool> is_visible() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<Position> outer_position() override;
  Result<Position> inner_position() override;
  Result<Size> outer_size() override;
  Result<Size> inner_size() override;
  Result<unsigned long> x11_window() override;
  void open_devtools() override;
  MaybeError eval(std::string script) override;

  // --- main thread, for the backend ---
  GtkApp& app() { return app_; }
  bool alive() const { return window_ != nullptr; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* web_view() const { return view_; }
  // Page listeners: registered by the page's "listen", dropped by "unlisten" and on every new
  // document.
  std::uint64_t add_page_listener(std::string event);
  void remove_page_listener(std::uint64_t id);
  void deliver_event(const std::string& event, const std::string& payload_json);

 private:
  WebWindow(GtkApp& app, std::string label) : app_(app), label_(std::move(label)) {}
  void build(const WindowSettings& settings);
  std::string closed_text() const;
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_reload_due(gpointer self);

  GtkApp& app_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::optional<Position> position_on_map_;  // a move asked for while unmapped
  std::function<void()> on_close_request_;
  std::function<void()> on_destroyed_;
  std::uint64_t next_listener_ = 1;
  std::map<std::uint64_t, std::string> page_listeners_;
  FreshFrameReveal reveal_;  // a show that waits for the page's current frame
  CrashReloadSchedule reload_schedule_;
  guint pending_reload_ = 0;  // a timer source while a reload waits
};

}  // namespace uvo::runtime::gtk
