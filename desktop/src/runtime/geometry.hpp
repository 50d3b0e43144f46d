// Positions and sizes. Every value is in GTK logical pixels (device-independent): the runtime
// never mixes in physical pixels, so placement arithmetic works in one unit on scaled screens.
#pragma once

#include <string>

namespace uvo::runtime {

struct Position {
  int x = 0;
  int y = 0;
  bool operator==(const Position&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Position position;
  Size size;
  bool operator==(const Rect&) const = default;
};

struct Monitor {
  std::string name;  // the output's model name, may be empty
  Rect geometry;     // the whole monitor
  Rect work_area;  // the monitor minus panels and docks (equals geometry without a window manager)
  int scale_factor = 1;  // physical pixels per logical pixel
  bool operator==(const Monitor&) const = default;
};

}  // namespace uvo::runtime
