// The GTK 3 / WebKitGTK implementation of App. Everything here runs on the main thread unless a
// member says otherwise.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "runtime/app.hpp"

namespace uvo::runtime::gtk {

class ScreenWatch;
class WebWindow;
class X11Shortcuts;

// The application's own URL scheme: pages load from "uvo://localhost/<path>".
inline constexpr const char* kScheme = "uvo";
inline constexpr const char* kOrigin = "uvo://localhost";
inline constexpr const char* kRuntimeLogTarget = "uvo_desktop::runtime";

class GtkApp final : public App {
 public:
  // After gtk_init, on the main thread (open_platform_app).
  GtkApp(std::shared_ptr<const AppContext> context, ManagedStates states, AppOptions options);
  ~GtkApp() override;

  std::shared_ptr<Window> get_window(std::string_view label) override;
  Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  void on_screen_changed(std::function<void()> handler) override;

  void emit(std::string_view event, std::string payload_json) override;
  ListenerId listen(std::string event,
                    std::function<void(const std::string& payload)> handler) override;

  Result<std::shared_ptr<MenuItem>> create_menu_item(std::string id, std::string text,
                                                     bool enabled) override;
  Result<std::shared_ptr<Menu>> create_menu(std::vector<std::shared_ptr<MenuItem>> items) override;
  Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconSettings settings) override;

  Autostart* autostart() override { return autostart_ ? &*autostart_ : nullptr; }
  GlobalShortcuts* global_shortcuts() override;
  Result<std::filesystem::path> log_dir() const override;

  // --- for the rest of the backend and for tests ---

  // Runs the setup hook (once); run() calls it from inside the loop. Returns its error.
  MaybeError run_setup();
  void set_console_to_stdout(bool on) override;
  bool console_to_stdout() const { return console_to_stdout_; }

  WebKitWebContext* web_context() const { return web_context_; }
  const InvokeHandler& invoke_handler() const { return options_.invoke_handler; }

  // Delivery of an event to page listeners: every window, or only the one labelled `only_label`.
  void deliver_event(const std::string& event, const std::string& payload_json,
                     const std::string* only_label);
  // Drops `window` from the windows by label (it has been destroyed).
  void forget_window(const WebWindow& window);

 protected:
  void run_event_loop() override;

 private:
  AppOptions options_;
  WebKitWebContext* web_context_ = nullptr;
  bool console_to_stdout_ = false;
  bool setup_done_ = false;
  std::optional<Autostart> autostart_;
  std::unique_ptr<X11Shortcuts> shortcuts_;
  std::unique_ptr<ScreenWatch> screen_watch_;
  std::map<std::string, std::shared_ptr<WebWindow>> windows_;  // main thread only
  std::vector<std::shared_ptr<TrayIcon>> trays_;               // main thread only

  std::mutex listeners_mutex_;
  ListenerId next_listener_ = 1;
  std::map<ListenerId, std::pair<std::string, std::function<void(const std::string&)>>> listeners_;
};

}  // namespace uvo::runtime::gtk
