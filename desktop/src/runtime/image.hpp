#pragma once

#include <cstdint>
#include <vector>

namespace uvo::runtime {

// Straight (not premultiplied) RGBA, 4 bytes a pixel, rows top to bottom, no row padding.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

}  // namespace uvo::runtime
