#include "runtime/gtk/gtk_app.hpp"

#include <gtk/gtk.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "runtime/gtk/asset_scheme.hpp"
#include "runtime/gtk/foreign_destruction.hpp"
#include "runtime/gtk/gl_drivers_hidden.hpp"
#include "runtime/gtk/main_thread.hpp"
#include "runtime/gtk/monitor_info.hpp"
#include "runtime/gtk/screen_watch.hpp"
#include "runtime/gtk/serial_collector.hpp"
#include "runtime/gtk/tray_icon.hpp"
#include "runtime/gtk/web_window.hpp"
#include "runtime/gtk/x11_shortcuts.hpp"
#include "runtime/platform_app.hpp"
#include "runtime/xdg_dirs.hpp"

namespace uvo::runtime {

namespace {
std::filesystem::path current_program() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}
}  // namespace

Result<std::unique_ptr<App>> open_platform_app(std::shared_ptr<const AppContext> context,
                                               ManagedStates states, AppOptions options) {
  using R = Result<std::unique_ptr<App>>;
  // Window placement, keep-above, the tray and key grabs are X11 services: under a Wayland
  // session the program runs through XWayland.
  gdk_set_allowed_backends("x11");
  gtk::use_serial_collector();
  // Until the web context exists (made by the application below).
  const ScopedEnvironment gl_drivers_hidden = gtk::hide_gl_drivers();
  if (!gtk_init_check(nullptr, nullptr))
    return R::err("cannot open the X11 display (is DISPLAY set?)");
  gtk::adopt_main_thread();
  gtk::tolerate_foreign_window_destruction(gdk_display_get_default());
  return R::ok(
      std::make_unique<gtk::GtkApp>(std::move(context), std::move(states), std::move(options)));
}

namespace gtk {
namespace {

constexpr double kWebProcessMemoryPollSeconds = 600;

}  // namespace

GtkApp::GtkApp(std::shared_ptr<const AppContext> context, ManagedStates states, AppOptions options)
    : App(context, std::move(states)), options_(std::move(options)) {
  // A persistent (non-ephemeral) context: console capture to standard output only works there.
  // The web process measures its own memory (a walk of /proc/self/smaps) every 30 s by default:
  // the largest share of what a hidden widget costs, for a page whose memory barely moves.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kWebProcessMemoryPollSeconds);
  web_context_ = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  // Pages come from the embedded assets only: no memory or disk cache is worth keeping.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(web_context_, context);
  if (options_.autostart) {
    autostart_.emplace(context->config.product_name, current_program(), options_.autostart->args);
  }
  if (options_.log) {
    log::set_max_level(options_.log->level);
    auto folder = app_log_dir(context->config.identifier);
    if (!folder) {
      log::warn(gtk::kRuntimeLogTarget, "no log folder: " + folder.error());
    } else if (auto failure = log::install_log_folder(folder.value())) {
      log::warn(gtk::kRuntimeLogTarget, "log files unavailable: " + *failure);
    }
  }
  if (options_.shortcut)
    shortcuts_ = std::make_unique<X11Shortcuts>(*this, options_.shortcut->handler);
}

GtkApp::~GtkApp() = default;

void GtkApp::set_console_to_stdout(bool on) {
  console_to_stdout_ = on;
  if (!on) return;
  // WebKit writes the console to the standard error of its web process, which inherits this
  // process's descriptors: standard error joins standard output, so that the page's lines and
  // the program's own arrive in one stream, in order.
  std::fflush(stderr);
  dup2(STDOUT_FILENO, STDERR_FILENO);
}

MaybeError GtkApp::run_setup() {
  if (setup_done_) return std::nullopt;
  setup_done_ = true;
  if (!options_.setup) return std::nullopt;
  return options_.setup(*this);
}

void GtkApp::run_event_loop() {
  run_on_main_thread([this] {
    if (auto failure = run_setup()) {
      log::error(gtk::kRuntimeLogTarget, "application setup failed: " + *failure);
      exit(1);
    }
  });
  gtk_main();
}

std::shared_ptr<Window> GtkApp::get_window(std::string_view label) {
  return call_on_main([this, key = std::string(label)]() -> std::shared_ptr<Window> {
    auto found = windows_.find(key);
    return found == windows_.end() ? nullptr : found->second;
  });
}

Result<std::shared_ptr<Window>> GtkApp::create_window(const WindowSettings& settings) {
  using R = Result<std::shared_ptr<Window>>;
  return call_on_main([this, &settings]() -> R {
    if (settings.label.empty()) return R::err("a window label must not be empty");
    if (windows_.count(settings.label))
      return R::err("a window labelled `" + settings.label + "` already exists");
    if (!context().assets.contains(settings.page))
      return R::err("no embedded page `" + settings.page + "`");
    auto window = WebWindow::create(*this, settings);
    windows_[settings.label] = window;
    return R::ok(window);
  });
}

void GtkApp::forget_window(const WebWindow& window) {
  const auto found = windows_.find(window.label());
  if (found != windows_.end() && found->second.get() == &window) windows_.erase(found);
}

Result<std::optional<Monitor>> GtkApp::primary_monitor() {
  using R = Result<std::optional<Monitor>>;
  return call_on_main([]() -> R {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return R::err("no display");
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Without a RandR primary output the first monitor stands in, as desktops do.
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
      monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return R::ok(std::nullopt);
    return R::ok(describe_monitor(monitor));
  });
}

void GtkApp::on_screen_changed(std::function<void()> handler) {
  call_on_main([this, &handler] {
    screen_watch_.reset();
    if (handler) screen_watch_ = std::make_unique<ScreenWatch>(std::move(handler));
  });
}

void GtkApp::emit(std::string_view event, std::string payload_json) {
  run_on_main_thread([this, name = std::string(event), payload = std::move(payload_json)] {
    deliver_event(name, payload, nullptr);
  });
}

void GtkApp::deliver_event(const std::string& event, const std::string& payload_json,
                           const std::string* only_label) {
  if (!only_label) {
    std::vector<std::function<void(const std::string&)>> matching;
    {
      std::lock_guard<std::mutex> hold(listeners_mutex_);
      for (const auto& [id, entry] : listeners_) {
        if (entry.first == event) matching.push_back(entry.second);
      }
    }
    for (const auto& handler : matching) handler(payload_json);
  }
  // Copy first: a listener may close a window.
  std::vector<std::shared_ptr<WebWindow>> targets;
  for (const auto& [label, window] : windows_) {
    if (!only_label || label == *only_label) targets.push_back(window);
  }
  for (const auto& window : targets) window->deliver_event(event, payload_json);
}

ListenerId GtkApp::listen(std::string event, std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> hold(listeners_mutex_);
  const auto id = next_listener_++;
  listeners_.emplace(id, std::make_pair(std::move(event), std::move(handler)));
  return id;
}

Result<std::shared_ptr<MenuItem>> GtkApp::create_menu_item(std::string id, std::string text,
                                                           bool enabled) {
  using R = Result<std::shared_ptr<MenuItem>>;
  return call_on_main(
      [&]() -> R { return R::ok(make_menu_item(std::move(id), std::move(text), enabled)); });
}

Result<std::shared_ptr<Menu>> GtkApp::create_menu(std::vector<std::shared_ptr<MenuItem>> items) {
  using R = Result<std::shared_ptr<Menu>>;
  return call_on_main([&]() -> R { return make_menu(std::move(items)); });
}

Result<std::shared_ptr<TrayIcon>> GtkApp::create_tray_icon(TrayIconSettings settings) {
  using R = Result<std::shared_ptr<TrayIcon>>;
  return call_on_main([&]() -> R {
    auto tray = make_tray_icon(*this, std::move(settings));
    // The icon's signal handlers point at it: it lives as long as the application.
    if (tray) trays_.push_back(tray.value());
    return tray;
  });
}

GlobalShortcuts* GtkApp::global_shortcuts() {
  return shortcuts_.get();
}

Result<std::filesystem::path> GtkApp::log_dir() const {
  return app_log_dir(context().config.identifier);
}

}  // namespace gtk
}  // namespace uvo::runtime
