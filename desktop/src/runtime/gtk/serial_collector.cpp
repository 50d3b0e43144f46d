/*
 * Sets JSC_numberOfGCMarkers to 1 through the program's environment helper.
 */
#include "runtime/gtk/serial_collector.hpp"

#include "common/program_environment.hpp"

namespace uvo::runtime::gtk {

void use_serial_collector() {
  set_for_own_processes("JSC_numberOfGCMarkers", "1");
}

}  // namespace uvo::runtime::gtk
