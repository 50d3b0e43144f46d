/*
 * Copies one GDK monitor's model name, geometry, work area and integer scale factor into a runtime
 * Monitor value; a monitor that reports no model leaves the name as default-constructed.
 */
#include "runtime/gtk/monitor_info.hpp"

namespace uvo::runtime::gtk {
namespace {
Rect to_rect(const GdkRectangle& r) {
  return {{r.x, r.y}, {r.width, r.height}};
}
}  // namespace

Monitor describe_monitor(GdkMonitor* monitor) {
  Monitor out;
  if (const char* model = gdk_monitor_get_model(monitor)) out.name = model;
  GdkRectangle rect;
  gdk_monitor_get_geometry(monitor, &rect);
  out.geometry = to_rect(rect);
  gdk_monitor_get_workarea(monitor, &rect);
  out.work_area = to_rect(rect);
  out.scale_factor = gdk_monitor_get_scale_factor(monitor);
  return out;
}

}  // namespace uvo::runtime::gtk
