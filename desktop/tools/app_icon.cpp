/*
 * Rasterizes the icon: each pixel of an opaque square is shaded by how much of it a centred ring
 * covers, sampled on a 4×4 grid inside the pixel, so the ring's edges blend from white to dark
 * grey.
 */
#include "app_icon.hpp"

#include <algorithm>
#include <cmath>

namespace uvo::tools {

std::vector<std::uint8_t> draw_app_icon(int size) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
  const double centre = size / 2.0;
  const double radius = size * 0.34;
  const double stroke = std::max(1.0, size / 10.0);
  constexpr int kSamples = 4;  // per axis, for smooth edges
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int inside_ring = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double px = x + (sx + 0.5) / kSamples - centre;
          const double py = y + (sy + 0.5) / kSamples - centre;
          // A sample counts when its distance from the centre is within half a stroke of the
          // radius; at size 16 the radius is 5.44 and the stroke 1.6.
          if (std::abs(std::hypot(px, py) - radius) <= stroke / 2) ++inside_ring;
        }
      }
      const double cover = static_cast<double>(inside_ring) / (kSamples * kSamples);
      constexpr double kDark = 0x22;
      // Full cover gives 0x22, no cover gives 255.
      const auto shade = static_cast<std::uint8_t>(std::lround(255 - cover * (255 - kDark)));
      auto* pixel = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      pixel[0] = shade;
      pixel[1] = shade;
      pixel[2] = shade;
      pixel[3] = 255;
    }
  }
  return rgba;
}

}  // namespace uvo::tools
