// The application: builder, managed state, page commands, events, windows, tray and plugins.
//
//   uvo::runtime::AppBuilder builder;
//   builder.manage(std::make_shared<AppState>())
//       .setup([](App& app) -> MaybeError { ...; return std::nullopt; })
//       .plugin(AutostartPlugin{})
//       .plugin(LogPlugin{})
//       .plugin(GlobalShortcutPlugin{on_shortcut})
//       .invoke_handler([](Invocation call) { ...; return true; });
//   auto app = builder.build(build_app_context());   // Result<std::unique_ptr<App>>
//   app.value()->run();                               // never returns
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "common/event_sink.hpp"
#include "common/log.hpp"
#include "runtime/app_context.hpp"
#include "runtime/autostart.hpp"
#include "runtime/geometry.hpp"
#include "runtime/global_shortcut.hpp"
#include "runtime/responder.hpp"
#include "runtime/result.hpp"
#include "runtime/tray.hpp"
#include "runtime/window.hpp"

namespace uvo::runtime {

// One call of a program command from a page.
struct Invocation {
  std::string command;
  std::string args_json;     // the page's argument object as compact JSON ("{}" when none)
  std::string window_label;  // the calling window
  Responder responder;
};

// Returns false when the command is unknown: the runtime then rejects the call with
// "Command {command} not found". Runs on the main thread.
using InvokeHandler = std::function<bool(Invocation call)>;

// Launch at login: the entry starts this program with `args` (none by default).
struct AutostartPlugin {
  std::vector<std::string> args;
};

// Logging: standard output plus "<product name>.log" and "uvo.log" in the application's log
// folder ($XDG_DATA_HOME/<identifier>/logs), at `level` and above.
struct LogPlugin {
  log::Level level = log::Level::Info;
};

struct GlobalShortcutPlugin {
  ShortcutHandler handler;
};

using ListenerId = std::uint64_t;

// The values registered with AppBuilder::manage, one per type.
using ManagedStates = std::unordered_map<std::type_index, std::shared_ptr<void>>;

class App : public EventSink {
 public:
  ~App() override = default;

  const AppContext& context() const { return *context_; }

  // The managed value of type T, or nullptr when none was registered.
  template <class T>
  std::shared_ptr<T> state() const {
    auto found = states_.find(std::type_index(typeid(T)));
    return found == states_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
  }

  // Main loop; never returns. Calls the setup hook once, first thing inside the loop. A setup
  // error is logged ("application setup failed: {e}") and ends the program with status 1.
  [[noreturn]] void run() {
    run_event_loop();
    exit(0);
  }
  // Ends the process at once with `code`; nothing is closed or flushed but standard output and
  // standard error.
  [[noreturn]] void exit(int code);

  // Windows (any thread).
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // Fails when the label is taken or the page is not embedded.
  virtual Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings) = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  // Screen (main thread): `handler` runs on the main thread after the screen's size, its
  // monitors or a work area changed, once the changes have stopped for a moment. One handler; a
  // later call replaces it.
  virtual void on_screen_changed(std::function<void()> handler) = 0;

  // Events (any thread, never waits): `payload_json` is compact JSON, delivered to every page
  // listener of `event` and to every host listener. Delivery order follows emit order.
  void emit(std::string_view event, std::string payload_json) override = 0;
  // Host-side listeners run on the main thread with the payload's JSON text.
  virtual ListenerId listen(std::string event,
                            std::function<void(const std::string& payload)> handler) = 0;

  // Tray (main thread).
  virtual Result<std::shared_ptr<MenuItem>> create_menu_item(std::string id, std::string text,
                                                             bool enabled) = 0;
  virtual Result<std::shared_ptr<Menu>> create_menu(
      std::vector<std::shared_ptr<MenuItem>> items) = 0;
  virtual Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconSettings settings) = 0;

  // Plugins; nullptr when the plugin was not added.
  virtual Autostart* autostart() = 0;
  virtual GlobalShortcuts* global_shortcuts() = 0;

  // "$XDG_DATA_HOME/<identifier>/logs" (XDG_DATA_HOME defaults to ~/.local/share); not created.
  virtual Result<std::filesystem::path> log_dir() const = 0;

  // A developer aid: the pages' console messages (policy violations included) are written to
  // the program's standard output, and standard error joins it. Takes effect for windows
  // created afterwards.
  virtual void set_console_to_stdout(bool on) = 0;

 protected:
  // Runs the event loop until it is quit.
  virtual void run_event_loop() = 0;

  App(std::shared_ptr<const AppContext> context, ManagedStates states)
      : context_(std::move(context)), states_(std::move(states)) {}

 private:
  std::shared_ptr<const AppContext> context_;
  ManagedStates states_;
};

using SetupHook = std::function<MaybeError(App& app)>;

// Everything but the managed state that the builder hands on to the application.
struct AppOptions {
  SetupHook setup;
  InvokeHandler invoke_handler;
  std::optional<AutostartPlugin> autostart;
  std::optional<LogPlugin> log;
  std::optional<GlobalShortcutPlugin> shortcut;
};

class AppBuilder {
 public:
  // One value per type; registering a type again replaces the value.
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    states_[std::type_index(typeid(T))] = std::move(value);
    return *this;
  }
  AppBuilder& setup(SetupHook hook);
  AppBuilder& plugin(AutostartPlugin settings);
  AppBuilder& plugin(LogPlugin settings);
  AppBuilder& plugin(GlobalShortcutPlugin settings);
  AppBuilder& invoke_handler(InvokeHandler handler);

  // Opens the display, installs the plugins (the log folder becomes active here) and registers
  // the asset scheme. Fails with a readable text, e.g. when no display can be opened. Call it
  // once per process, on the thread that will run the loop.
  Result<std::unique_ptr<App>> build(AppContext context);

 private:
  ManagedStates states_;
  AppOptions options_;
};

}  // namespace uvo::runtime
