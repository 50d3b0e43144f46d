/*
 * Carries out the widget's show, hide, toggle and re-place requests against an OverlayDesktop,
 * keeping AppState's visible flag, the tray item's title and the visibility event in step.
 * reveal_overlay and toggle_overlay_window share their last steps through place_show_and_announce.
 * show_overlay_window and hide_overlay_window stop at the first failing step, so the flag and the
 * tray are left unchanged. Every hide path checks overlay_exists before it calls hide.
 */
#include "shell/core/overlay_ops.hpp"

namespace uvo {
namespace {

void emit_visibility(OverlayDesktop& desktop, bool visible) {
  // The payload is one of two fixed JSON texts, so nothing is serialised on each call.
  desktop.events().emit(kOverlayVisibilityEvent,
                        visible ? R"({"visible":true})" : R"({"visible":false})");
}

// The tray item names the action its next click takes, so a shown widget offers kHideText.
constexpr std::string_view kShowText = "Show Widget";
constexpr std::string_view kHideText = "Hide Widget";

// The last steps of reveal and toggle, which ignore show and focus failures.
void place_show_and_announce(OverlayDesktop& desktop, AppState& state) {
  desktop.place_overlay_bottom_right();
  (void)desktop.show();
  (void)desktop.set_focus();
  state.set_overlay_visible(true);
  emit_visibility(desktop, true);
  state.retitle_tray_toggle_item(kHideText);
}

}  // namespace

MaybeError reveal_overlay(OverlayDesktop& desktop, AppState& state) {
  if (auto error = desktop.get_or_create_overlay_window()) return error;
  if (auto error = desktop.configure_overlay_hwnd()) return error;
  place_show_and_announce(desktop, state);
  return std::nullopt;
}

void toggle_overlay_window(OverlayDesktop& desktop, AppState& state) {
  if (state.overlay_visible()) {
    // The flag says shown but no window exists: this returns before the flag, the tray or the
    // event change, so the state stays as it was.
    if (!desktop.overlay_exists()) return;
    (void)desktop.hide();
    state.set_overlay_visible(false);
    emit_visibility(desktop, false);
    state.retitle_tray_toggle_item(kShowText);
    return;
  }
  // A creation error is dropped here: nothing is shown and the flag stays false.
  if (desktop.get_or_create_overlay_window()) return;
  (void)desktop.configure_overlay_hwnd();
  place_show_and_announce(desktop, state);
}

MaybeError show_overlay_window(OverlayDesktop& desktop, AppState& state) {
  if (auto error = desktop.get_or_create_overlay_window()) return error;
  if (auto error = desktop.configure_overlay_hwnd()) return error;
  desktop.place_overlay_bottom_right();
  if (auto error = desktop.show()) return error;
  if (auto error = desktop.set_focus()) return error;
  // Unlike place_show_and_announce, this retitles the tray before it emits the event.
  state.set_overlay_visible(true);
  state.retitle_tray_toggle_item(kHideText);
  emit_visibility(desktop, true);
  return std::nullopt;
}

MaybeError hide_overlay_window(OverlayDesktop& desktop, AppState& state) {
  if (desktop.overlay_exists()) {
    if (auto error = desktop.hide()) return error;
  }
  // Runs even when no window exists, so a stale visible flag is still cleared.
  state.set_overlay_visible(false);
  state.retitle_tray_toggle_item(kShowText);
  emit_visibility(desktop, false);
  return std::nullopt;
}

void hide_overlay_from_shortcut(OverlayDesktop& desktop, AppState& state) {
  if (desktop.overlay_exists()) (void)desktop.hide();
  state.set_overlay_visible(false);
  state.retitle_tray_toggle_item(kShowText);
  emit_visibility(desktop, false);
}

void place_shown_overlay_again(OverlayDesktop& desktop, const AppState& state) {
  if (state.overlay_visible() && desktop.overlay_exists()) desktop.place_overlay_bottom_right();
}

}  // namespace uvo
