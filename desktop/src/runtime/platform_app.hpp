// The seam between the portable runtime and its GTK backend: the one function the backend
// defines for AppBuilder.
#pragma once

#include <memory>

#include "runtime/app.hpp"

namespace uvo::runtime {

// Opens the display and builds the platform's application on the calling thread, which becomes
// the main thread. Fails with a readable text, e.g. when no display can be opened.
Result<std::unique_ptr<App>> open_platform_app(std::shared_ptr<const AppContext> context,
                                               ManagedStates states, AppOptions options);

}  // namespace uvo::runtime
