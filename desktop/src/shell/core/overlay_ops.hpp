// The four ways the widget is shown or hidden, each with its own handling of failures:
//
// clang-format off
//                      show_overlay_window  hide_overlay_window  reveal_overlay     toggle_overlay_window
// creation error       returned             -                    returned           dropped, no change
// configure error      returned, no show    -                    returned           ignored, shows anyway
// show/hide/focus err  returned, no change  hide error returned  ignored            ignored
// no window on hide    -                    not an error         -                  no change
// last steps           flag, tray, event    flag, tray, event    flag, event, tray  flag, event, tray
// clang-format on
//
// The window itself is reached through OverlayDesktop, so this logic runs without a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "shell/core/app_state.hpp"

namespace uvo {

inline constexpr std::string_view kOverlayVisibilityEvent = "overlay-visibility-changed";

// The window operations on the widget "overlay".
class OverlayDesktop {
 public:
  virtual ~OverlayDesktop() = default;
  virtual bool overlay_exists() = 0;
  // Looks the window up or builds it hidden ("Failed to create overlay window: {e}").
  virtual MaybeError get_or_create_overlay_window() = 0;
  // Keep-above and the frameless native window ("Failed to get HWND: {e}", ...).
  virtual MaybeError configure_overlay_hwnd() = 0;
  virtual void place_overlay_bottom_right() = 0;
  virtual MaybeError show() = 0;
  virtual MaybeError set_focus() = 0;
  virtual MaybeError hide() = 0;  // only called while the window exists
  virtual EventSink& events() = 0;
};

MaybeError reveal_overlay(OverlayDesktop& desktop, AppState& state);
void toggle_overlay_window(OverlayDesktop& desktop, AppState& state);
MaybeError show_overlay_window(OverlayDesktop& desktop, AppState& state);
MaybeError hide_overlay_window(OverlayDesktop& desktop, AppState& state);
// The global shortcut's hide branch: every failure is dropped and every step still runs.
void hide_overlay_from_shortcut(OverlayDesktop& desktop, AppState& state);
// After the screen or a work area changed: a shown widget goes back into its corner, placed as a
// show places it, so that a shrinking screen cannot leave it outside. A hidden widget is left
// alone; the next show places it anyway.
void place_shown_overlay_again(OverlayDesktop& desktop, const AppState& state);

}  // namespace uvo
