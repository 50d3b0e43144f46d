/*
 * Computes the widget's corner position in 64-bit arithmetic and clamps each result back into 32
 * bits, so extreme coordinates saturate instead of wrapping.
 */
#include "shell/core/placement.hpp"

#include <algorithm>
#include <limits>

namespace uvo {
namespace {

std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::int32_t work_area_correction(const std::optional<ScreenRect>& primary_work_area,
                                  const ScreenRect& primary_geometry) {
  if (!primary_work_area) return 0;
  const std::int64_t work_bottom =
      std::int64_t{primary_work_area->y} + std::int64_t{primary_work_area->height};
  const std::int64_t screen_bottom =
      std::int64_t{primary_geometry.y} + std::int64_t{primary_geometry.height};
  // Example: a work area at y 0 with height 1040 on a screen at y 0 with height 1080 gives 1040 -
  // 1080 = -40, which lifts the widget 40 pixels above a bottom panel.
  return saturate(work_bottom - screen_bottom);
}

ScreenPoint overlay_bottom_right_position(const ScreenRect& monitor, std::int32_t outer_width,
                                          std::int32_t outer_height, std::int32_t correction) {
  // Example: a monitor at x 1920 with width 1920 and a window 400 wide gives x = 1920 + 1920 - 400
  // = 3440.
  const std::int64_t x = std::int64_t{monitor.x} + monitor.width - outer_width;
  const std::int64_t y = std::int64_t{monitor.y} + monitor.height - outer_height + correction;
  return {saturate(x), saturate(y)};
}

}  // namespace uvo
