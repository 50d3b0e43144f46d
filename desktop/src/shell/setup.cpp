#include "shell/setup.hpp"

#include "common/log.hpp"
#include "shell/core/app_state.hpp"
#include "shell/core/overlay_ops.hpp"
#include "shell/overlay_window.hpp"

namespace uvo::shell {
namespace {

// The tray item "toggle" as the shell core retitles it.
class RuntimeMenuItem : public TextMenuItem {
 public:
  explicit RuntimeMenuItem(std::shared_ptr<runtime::MenuItem> item) : item_(std::move(item)) {}
  void set_text(std::string_view text) override { item_->set_text(text); }

 private:
  std::shared_ptr<runtime::MenuItem> item_;
};

const runtime::Shortcut& alt_space() {
  static const runtime::Shortcut shortcut{runtime::kModAlt, "Space"};
  return shortcut;
}

// Builds the tray icon with its menu "Show Widget" / "Quit"; the error text of the first step
// that fails.
runtime::MaybeError build_tray(runtime::App& app, AppState& state) {
  auto toggle = app.create_menu_item("toggle", "Show Widget", true);
  if (!toggle) return toggle.error();
  auto quit = app.create_menu_item("quit", "Quit", true);
  if (!quit) return quit.error();
  state.store_tray_toggle_item(std::make_shared<RuntimeMenuItem>(toggle.value()));
  auto menu = app.create_menu({toggle.value(), quit.value()});
  if (!menu) return menu.error();

  runtime::TrayIconSettings settings;
  settings.icon = app.context().default_window_icon;
  settings.menu = menu.value();
  settings.show_menu_on_left_click = false;
  settings.on_menu_event = on_tray_menu_event;
  settings.on_icon_event = on_tray_icon_event;
  auto tray = app.create_tray_icon(std::move(settings));
  if (!tray) return tray.error();
  return std::nullopt;
}

}  // namespace

runtime::MaybeError setup_app(runtime::App& app, const EngineHandles& engines,
                              std::shared_ptr<TaskSpawner> tasks) {
  log::info(log::kAppTarget, "=== Uvo Rankings Widget Starting ===");
  const std::shared_ptr<AppState> state = app.state<AppState>();

  // Without a tray or the shortcut the widget still works (the tray toggles it when the
  // shortcut is taken; the page stays usable without a tray), so both failures are logged and
  // start-up carries on.
  if (auto error = build_tray(app, *state)) {
    log::error(log::kAppTarget, "[tray] failed to create the tray icon: " + *error);
  }

  runtime::GlobalShortcuts* shortcuts = app.global_shortcuts();
  const runtime::MaybeError shortcut_error =
      shortcuts ? shortcuts->register_shortcut(alt_space())
                : runtime::MaybeError("the shortcut plugin is not loaded");
  if (shortcut_error) {
    log::error(log::kAppTarget,
               "[shortcut] failed to register Alt/Super+Space: " + *shortcut_error);
  } else {
    log::info(log::kAppTarget, "[shortcut] registered Alt/Super+Space successfully");
  }

  AppOverlayDesktop desktop(app);
  (void)reveal_overlay(desktop, *state);
  app.on_screen_changed([&app, state] {
    AppOverlayDesktop shown(app);
    place_shown_overlay_again(shown, *state);
  });

  // The app is the event sink of the whole run; it is never destroyed.
  std::shared_ptr<EventSink> events(std::shared_ptr<EventSink>(), &app);
  start_stats_watcher(RefreshTargets{events, std::move(tasks)}, engines);
  return std::nullopt;
}

void on_tray_menu_event(runtime::App& app, const std::string& item_id) {
  if (item_id == "quit") {
    exit_app(app);
  } else if (item_id == "toggle") {
    AppOverlayDesktop desktop(app);
    toggle_overlay_window(desktop, *app.state<AppState>());
  }
}

void on_tray_icon_event(runtime::TrayIcon& tray, const runtime::TrayIconEvent& event) {
  if (event.kind == runtime::TrayIconEvent::Kind::Click &&
      event.button == runtime::MouseButton::Left && event.state == runtime::ButtonState::Up) {
    AppOverlayDesktop desktop(tray.app());
    toggle_overlay_window(desktop, *tray.app().state<AppState>());
  }
}

void on_global_shortcut(runtime::App& app, const runtime::Shortcut& shortcut,
                        const runtime::ShortcutEvent& event) {
  if (event.state != runtime::ShortcutState::Pressed || !(shortcut == alt_space())) return;
  AppState& state = *app.state<AppState>();
  AppOverlayDesktop desktop(app);
  if (!state.overlay_visible()) {
    (void)reveal_overlay(desktop, state);
  } else {
    hide_overlay_from_shortcut(desktop, state);
  }
}

void exit_app(runtime::App& app) {
  app.exit(0);
}

}  // namespace uvo::shell
