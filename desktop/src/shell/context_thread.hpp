// Builds the application context on its own thread with an 8 MiB stack (the generated context
// is large) and waits for it.
#pragma once

#include "runtime/app_context.hpp"

namespace uvo::shell {

// Ends the process when the thread cannot be created ("unable to create thread with 8MiB
// stack") or when building the context fails inside it (status 101).
runtime::AppContext build_app_context_on_large_stack();

}  // namespace uvo::shell
