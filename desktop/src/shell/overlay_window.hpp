// The widget window "overlay" on the runtime: its creation, native styling and placement, as the
// show/hide sequences of the shell core use them.
#pragma once

#include <memory>

#include "runtime/app.hpp"
#include "shell/core/overlay_ops.hpp"

namespace uvo::shell {

inline constexpr const char* kOverlayLabel = "overlay";

// The settings the widget window is built with.
runtime::WindowSettings overlay_window_settings();

// The window "overlay", built hidden on first use ("Failed to create overlay window: {e}").
runtime::Result<std::shared_ptr<runtime::Window>> get_or_create_overlay_window(runtime::App& app);

// Keeps the window above others and removes its frame. Fails with "Failed to get HWND: {e}"
// when the window has no X11 window, or "SetWindowPos failed: {e}" when keep-above cannot be
// applied. A frame that cannot be removed is only logged.
runtime::MaybeError configure_overlay_hwnd(runtime::Window& window);

// Moves the window into the bottom-right corner of its monitor, lifted by a bottom panel of
// the primary monitor. Reports nothing: on any failure the window stays where it is.
void place_overlay_bottom_right(runtime::App& app, runtime::Window& window);

// The core's window operations on this application's widget.
class AppOverlayDesktop : public OverlayDesktop {
 public:
  explicit AppOverlayDesktop(runtime::App& app) : app_(app) {}

  bool overlay_exists() override;
  MaybeError get_or_create_overlay_window() override;
  MaybeError configure_overlay_hwnd() override;
  void place_overlay_bottom_right() override;
  MaybeError show() override;
  MaybeError set_focus() override;
  MaybeError hide() override;
  EventSink& events() override { return app_; }

 private:
  // The window as found now; the show and hide sequences look it up at each step.
  std::shared_ptr<runtime::Window> window();
  runtime::App& app_;
};

}  // namespace uvo::shell
