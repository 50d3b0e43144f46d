/*
 * Builds and styles the widget window and places it on screen. AppOverlayDesktop gives the core's
 * show and hide sequences these steps, looking the window up by label at each call. A window that
 * is gone therefore gives an error instead of a stale pointer. Close and destroy events of the
 * window are routed into the same hide path the core uses.
 */
#include "shell/overlay_window.hpp"

#include "common/log.hpp"
#include "shell/core/placement.hpp"

namespace uvo::shell {
namespace {

// Copies the runtime's position and size into the core's flat rectangle, in the order x, y, width,
// height.
ScreenRect to_screen_rect(const runtime::Rect& rect) {
  return {rect.position.x, rect.position.y, rect.size.width, rect.size.height};
}

}  // namespace

// The window starts hidden, frameless, transparent, on top and left off the taskbar, at 380 by
// 620, so it appears only when a show sequence reveals it.
runtime::WindowSettings overlay_window_settings() {
  runtime::WindowSettings settings;
  settings.label = kOverlayLabel;
  settings.page = "overlay.html";
  settings.title = "Uvo Rankings";
  settings.skip_taskbar = true;
  settings.shadow = false;
  settings.visible = false;
  settings.transparent = true;
  settings.decorations = false;
  settings.always_on_top = true;
  settings.inner_size = {380, 620};
  settings.resizable = true;
  return settings;
}

runtime::Result<std::shared_ptr<runtime::Window>> get_or_create_overlay_window(runtime::App& app) {
  // An existing window is returned as it is, so its settings are not applied again.
  if (auto existing = app.get_window(kOverlayLabel))
    return runtime::Result<std::shared_ptr<runtime::Window>>::ok(existing);
  runtime::WindowSettings settings = overlay_window_settings();
  // The shell never closes the widget: a close request from the window manager (Alt+F4) hides
  // it like every other hide, so that the flag, the tray text and the page stay in step.
  const auto hide_widget = [&app] {
    // A fresh AppOverlayDesktop is built for each hide; when the app has no AppState the request
    // does nothing.
    if (const auto state = app.state<AppState>()) {
      AppOverlayDesktop desktop(app);
      (void)hide_overlay_window(desktop, *state);
    }
  };
  settings.on_close_request = hide_widget;
  // Destroyed by another program all the same: the widget is no longer shown, and with the flag
  // false the next show of any kind builds it again (a toggle would otherwise find the flag
  // true and no window, and do nothing).
  settings.on_destroyed = hide_widget;
  // The error text of the runtime is kept, prefixed so the failing step is named.
  auto created = app.create_window(settings);
  if (!created) {
    return runtime::Result<std::shared_ptr<runtime::Window>>::err(
        "Failed to create overlay window: " + created.error());
  }
  return created;
}

runtime::MaybeError configure_overlay_hwnd(runtime::Window& window) {
  // Each step below needs the native window id, so without one the function stops with no styling
  // done.
  const runtime::Result<unsigned long> xid = window.x11_window();
  if (!xid) return "Failed to get HWND: " + xid.error();

  // Keep-above failure is fatal, while a frame that stays is only logged below.
  if (auto above_error = window.set_always_on_top(true))
    return "SetWindowPos failed: " + *above_error;
  if (!window.set_decorations(false)) {
    log::info(log::kAppTarget, "Successfully installed overlay window subclass");
  } else {
    log::warn(log::kAppTarget, "Failed to install window subclass for overlay");
  }
  return std::nullopt;
}

void place_overlay_bottom_right(runtime::App& app, runtime::Window& window) {
  const auto monitor = window.current_monitor();
  // Both a failed lookup and an empty monitor leave the window where it is.
  if (!monitor || !monitor.value()) return;
  const auto outer = window.outer_size();
  if (!outer) return;

  // Stays 0 when there is no primary monitor, so the corner is then taken from the full monitor
  // geometry.
  std::int32_t correction = 0;
  if (const auto primary = app.primary_monitor(); primary && primary.value()) {
    correction = work_area_correction(to_screen_rect(primary.value()->work_area),
                                      to_screen_rect(primary.value()->geometry));
  }
  // The widget's own monitor gives the corner, while the correction comes from the primary
  // monitor's work area against its geometry.
  const ScreenPoint corner =
      overlay_bottom_right_position(to_screen_rect(monitor.value()->geometry), outer.value().width,
                                    outer.value().height, correction);
  (void)window.set_position({corner.x, corner.y});
}

// Looked up anew on every call; it is null once the window is gone.
std::shared_ptr<runtime::Window> AppOverlayDesktop::window() {
  return app_.get_window(kOverlayLabel);
}

bool AppOverlayDesktop::overlay_exists() {
  return window() != nullptr;
}

MaybeError AppOverlayDesktop::get_or_create_overlay_window() {
  auto window = shell::get_or_create_overlay_window(app_);
  if (!window) return window.error();
  return std::nullopt;
}

MaybeError AppOverlayDesktop::configure_overlay_hwnd() {
  auto found = window();
  // The error names the closed window so callers can tell it apart from a styling failure.
  if (!found) return "Failed to get HWND: window `overlay` has been closed";
  return shell::configure_overlay_hwnd(*found);
}

void AppOverlayDesktop::place_overlay_bottom_right() {
  if (auto found = window()) shell::place_overlay_bottom_right(app_, *found);
}

MaybeError AppOverlayDesktop::show() {
  auto found = window();
  // Each of show, set_focus and hide gives the same "has been closed" error when the window has
  // gone between steps.
  return found ? found->show() : MaybeError("window `overlay` has been closed");
}

MaybeError AppOverlayDesktop::set_focus() {
  auto found = window();
  return found ? found->set_focus() : MaybeError("window `overlay` has been closed");
}

MaybeError AppOverlayDesktop::hide() {
  auto found = window();
  return found ? found->hide() : MaybeError("window `overlay` has been closed");
}

}  // namespace uvo::shell
