// Where the widget goes: the bottom-right corner of its monitor, lifted by the height of a
// panel docked at the bottom of the primary monitor.
#pragma once

#include <cstdint>
#include <optional>

namespace uvo {

struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// The primary monitor's work-area bottom minus its own bottom edge: minus the height of a
// bottom panel, 0 for a panel on any other side. 0 when the work area is unknown.
std::int32_t work_area_correction(const std::optional<ScreenRect>& primary_work_area,
                                  const ScreenRect& primary_geometry);

// The top-left corner that puts a window of `outer_width` x `outer_height` into the
// bottom-right corner of `monitor`, moved down by `correction`. Saturates instead of
// overflowing for absurd inputs.
ScreenPoint overlay_bottom_right_position(const ScreenRect& monitor, std::int32_t outer_width,
                                          std::int32_t outer_height, std::int32_t correction);

}  // namespace uvo
