#include "runtime/gtk/serial_collector.hpp"

#include <cstdlib>

namespace uvo::runtime::gtk {

void use_serial_collector() {
  ::setenv("JSC_numberOfGCMarkers", "1", /*overwrite=*/0);
}

}  // namespace uvo::runtime::gtk
