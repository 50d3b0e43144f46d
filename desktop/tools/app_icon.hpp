// The application's icon, drawn from a description rather than stored: an opaque white square
// with a dark circle outline in its centre, at any size.
#pragma once

#include <cstdint>
#include <vector>

namespace uvo::tools {

// Straight RGBA, size * size * 4 bytes, rows top to bottom.
std::vector<std::uint8_t> draw_app_icon(int size);

}  // namespace uvo::tools
