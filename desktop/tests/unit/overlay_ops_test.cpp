/*
 * Checks two things: the arithmetic that puts the overlay widget at the bottom-right of a monitor,
 * lifted by the height of a bottom panel, and the show, hide, reveal, toggle, shortcut-hide and
 * re-place operations. The operations are driven against a FakeDesktop that records every step as
 * a string and can be told to fail one named step. The fixture's tray item writes its retitles
 * into that same step list, so the exact order of window calls, emitted visibility events and tray
 * titles is compared in full. Each operation's own rules for which failures it returns, drops or
 * ignores are pinned down case by case.
 */
#include "shell/core/overlay_ops.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/core/placement.hpp"
#include "support/shell_fakes.hpp"

namespace uvo {
namespace {

TEST(OverlayPlacement, BottomRightAboveABottomPanel) {
  const ScreenRect primary{0, 0, 1920, 1080};
  // The work area ends 48 pixels above the bottom of the primary monitor (1032 against 1080), so
  // the correction is -48.
  const int32_t correction = work_area_correction(ScreenRect{0, 0, 1920, 1032}, primary);
  EXPECT_EQ(correction, -48);
  // x is 1920 - 380 = 1540 and y is 1080 - 620 - 48 = 412.
  EXPECT_EQ(overlay_bottom_right_position(primary, 380, 620, correction), (ScreenPoint{1540, 412}));
}

TEST(OverlayPlacement, PanelsOnOtherSidesOrNoWorkAreaGiveNoCorrection) {
  const ScreenRect primary{0, 0, 1920, 1080};
  // Rectangles are position plus size, so this area still ends at 40 + 1040 = 1080, the monitor's
  // bottom, and gives no correction.
  EXPECT_EQ(work_area_correction(ScreenRect{0, 40, 1920, 1040}, primary), 0);  // top panel
  EXPECT_EQ(work_area_correction(ScreenRect{60, 0, 1860, 1080}, primary), 0);  // left panel
  EXPECT_EQ(work_area_correction(std::nullopt, primary), 0);
  EXPECT_EQ(overlay_bottom_right_position(primary, 380, 620, 0), (ScreenPoint{1540, 460}));
}

TEST(OverlayPlacement, UsesTheWindowsMonitorWithThePrimaryCorrection) {
  // Second monitor to the right of, and lower than, the primary one.
  const ScreenRect second{1920, 200, 2560, 1440};
  // x is 1920 + 2560 - 380 = 4100 and y is 200 + 1440 - 620 - 48 = 972; the monitor's own origin
  // is used, but the correction comes from the primary.
  EXPECT_EQ(overlay_bottom_right_position(second, 380, 620, -48), (ScreenPoint{4100, 972}));
  // A primary monitor that does not start at the top still yields the panel's height.
  EXPECT_EQ(work_area_correction(ScreenRect{0, 300, 1920, 1052}, ScreenRect{0, 300, 1920, 1080}),
            -28);
}

TEST(OverlayPlacement, SaturatesInsteadOfOverflowing) {
  // Both sums go beyond the int32 range, to above INT32_MAX for x and below INT32_MIN for y, so
  // each is clamped to that bound.
  const ScreenRect huge{INT32_MAX - 10, INT32_MIN + 5, INT32_MAX, 0};
  const ScreenPoint point = overlay_bottom_right_position(huge, -100, INT32_MAX, INT32_MIN);
  EXPECT_EQ(point.x, INT32_MAX);
  EXPECT_EQ(point.y, INT32_MIN);
}

// The exact strings FakeDesktop records for the visibility events, so they can sit in the step
// lists next to window steps.
constexpr const char* kShown = R"(emit overlay-visibility-changed {"visible":true})";
constexpr const char* kHidden = R"(emit overlay-visibility-changed {"visible":false})";

struct Fixture {
  // With the item stored, tray retitles show up as "tray <title>" steps in the desktop's own list;
  // without it, no tray step is recorded.
  explicit Fixture(bool with_item = true) {
    if (with_item)
      state.store_tray_toggle_item(std::make_shared<test::RecordingItem>(&desktop.steps));
  }
  test::FakeDesktop desktop;
  AppState state;
};

using Steps = std::vector<std::string>;

TEST(OverlayOps, SuccessfulSequencesAndTheirOrderOfLastSteps) {
  {
    Fixture f;
    EXPECT_EQ(reveal_overlay(f.desktop, f.state), std::nullopt);
    EXPECT_EQ(f.desktop.steps,
              (Steps{"create", "configure", "place", "show", "focus", kShown, "tray Hide Widget"}));
    EXPECT_TRUE(f.state.overlay_visible());
  }
  {
    Fixture f;
    EXPECT_EQ(show_overlay_window(f.desktop, f.state), std::nullopt);
    EXPECT_EQ(f.desktop.steps,
              (Steps{"create", "configure", "place", "show", "focus", "tray Hide Widget", kShown}));
    f.desktop.steps.clear();
    EXPECT_EQ(hide_overlay_window(f.desktop, f.state), std::nullopt);
    // Hiding through hide_overlay_window retitles and then emits, whereas the toggle's hide below
    // emits first and then retitles.
    EXPECT_EQ(f.desktop.steps, (Steps{"hide", "tray Show Widget", kHidden}));
    EXPECT_FALSE(f.state.overlay_visible());
  }
  {
    Fixture f;
    toggle_overlay_window(f.desktop, f.state);
    EXPECT_EQ(f.desktop.steps,
              (Steps{"create", "configure", "place", "show", "focus", kShown, "tray Hide Widget"}));
    f.desktop.steps.clear();
    toggle_overlay_window(f.desktop, f.state);
    EXPECT_EQ(f.desktop.steps, (Steps{"hide", kHidden, "tray Show Widget"}));
  }
}

TEST(OverlayOps, FailuresFollowEachOperationsOwnRules) {
  {  // creation error: returned by show and reveal, dropped by toggle
    Fixture f;
    f.desktop.fail = "create";
    EXPECT_EQ(show_overlay_window(f.desktop, f.state), "Failed to create overlay window: boom");
    EXPECT_EQ(reveal_overlay(f.desktop, f.state), "Failed to create overlay window: boom");
    toggle_overlay_window(f.desktop, f.state);
    // Each of the three calls tries creation once and stops there; toggle returns nothing, so its
    // error is simply dropped.
    EXPECT_EQ(f.desktop.steps, (Steps{"create", "create", "create"}));
    EXPECT_FALSE(f.state.overlay_visible());
  }
  {  // configure error: nothing shown by show and reveal; toggle shows anyway
    Fixture f;
    f.desktop.fail = "configure";
    EXPECT_EQ(show_overlay_window(f.desktop, f.state), "configure failed");
    EXPECT_EQ(reveal_overlay(f.desktop, f.state), "configure failed");
    EXPECT_FALSE(f.state.overlay_visible());
    f.desktop.steps.clear();
    toggle_overlay_window(f.desktop, f.state);
    // The step list shows that toggle carries on after the configure error and goes on to place,
    // show and focus.
    EXPECT_EQ(f.desktop.steps,
              (Steps{"create", "configure", "place", "show", "focus", kShown, "tray Hide Widget"}));
    EXPECT_TRUE(f.state.overlay_visible());
  }
  {  // show or focus error: returned by show with flag and tray unchanged; ignored by reveal
    for (const char* failing : {"show", "focus"}) {
      Fixture f;
      f.desktop.fail = failing;
      // show stops at the failing step with the flag still false and no tray or event step, while
      // reveal ignores the same failure and sets the flag.
      EXPECT_EQ(show_overlay_window(f.desktop, f.state), std::string(failing) + " failed");
      EXPECT_FALSE(f.state.overlay_visible());
      EXPECT_EQ(f.desktop.steps.back(), failing);
      EXPECT_EQ(reveal_overlay(f.desktop, f.state), std::nullopt);
      EXPECT_TRUE(f.state.overlay_visible());
    }
  }
  {  // hide error: returned, nothing else changes
    Fixture f;
    f.desktop.exists = true;
    f.state.set_overlay_visible(true);
    f.desktop.fail = "hide";
    EXPECT_EQ(hide_overlay_window(f.desktop, f.state), "hide failed");
    EXPECT_TRUE(f.state.overlay_visible());
    // The failed hide leaves the flag set and adds no retitle and no event.
    EXPECT_EQ(f.desktop.steps, (Steps{"hide"}));
  }
}

TEST(OverlayOps, MissingWindowOnHide) {
  {  // hide_overlay_window: not an error
    Fixture f;
    f.state.set_overlay_visible(true);
    // The fake's window does not exist here, so no hide step is recorded, yet hide_overlay_window
    // still retitles the tray and emits the hidden event.
    EXPECT_EQ(hide_overlay_window(f.desktop, f.state), std::nullopt);
    EXPECT_EQ(f.desktop.steps, (Steps{"tray Show Widget", kHidden}));
  }
  {  // toggle: nothing changes
    Fixture f;
    f.state.set_overlay_visible(true);
    toggle_overlay_window(f.desktop, f.state);
    EXPECT_TRUE(f.desktop.steps.empty());
    EXPECT_TRUE(f.state.overlay_visible());
  }
  {  // the shortcut's hide: still clears the flag, retitles and emits
    Fixture f;
    f.state.set_overlay_visible(true);
    hide_overlay_from_shortcut(f.desktop, f.state);
    EXPECT_EQ(f.desktop.steps, (Steps{"tray Show Widget", kHidden}));
    EXPECT_FALSE(f.state.overlay_visible());
  }
}

TEST(OverlayOps, WithoutAStoredTrayItemEverythingElseStillHappens) {
  // No tray item is stored, so the step list ends at the event, with no retitle after it.
  Fixture f(/*with_item=*/false);
  EXPECT_EQ(show_overlay_window(f.desktop, f.state), std::nullopt);
  EXPECT_EQ(f.desktop.steps, (Steps{"create", "configure", "place", "show", "focus", kShown}));
  EXPECT_TRUE(f.state.overlay_visible());
}

TEST(OverlayOps, TheShortcutsHideIgnoresAHideFailure) {
  Fixture f;
  f.desktop.exists = true;
  f.desktop.fail = "hide";
  f.state.set_overlay_visible(true);
  hide_overlay_from_shortcut(f.desktop, f.state);
  // The hide step fails, yet the shortcut's hide carries on exactly as on success: it retitles,
  // emits and clears the flag.
  EXPECT_EQ(f.desktop.steps, (Steps{"hide", "tray Show Widget", kHidden}));
  EXPECT_FALSE(f.state.overlay_visible());
}

TEST(OverlayOps, AScreenChangePlacesOnlyAShownWidgetAndOnlyThat) {
  struct Case {
    const char* what;
    bool visible;
    bool exists;
    Steps steps;
  };
  // Placing happens only when the flag is set and the window exists; either one missing gives no
  // step at all.
  const Case cases[] = {
      {"shown", true, true, {"place"}},
      {"hidden", false, true, {}},
      {"shown but destroyed", true, false, {}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.state.set_overlay_visible(c.visible);
    f.desktop.exists = c.exists;
    place_shown_overlay_again(f.desktop, f.state);
    // Nothing but the move: no show, focus, event or retitle.
    EXPECT_EQ(f.desktop.steps, c.steps) << c.what;
    EXPECT_EQ(f.state.overlay_visible(), c.visible) << c.what;
  }
}

}  // namespace
}  // namespace uvo
