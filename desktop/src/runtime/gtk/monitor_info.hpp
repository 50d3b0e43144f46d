#pragma once

#include <gdk/gdk.h>

#include "runtime/geometry.hpp"

namespace uvo::runtime::gtk {

// Geometry and work area in logical pixels, as GDK gives them.
Monitor describe_monitor(GdkMonitor* monitor);

}  // namespace uvo::runtime::gtk
