// A developer switch: with UVO_PAGE_CONSOLE=1 in the environment, the widget page's console
// messages (policy violations included) are printed to standard output, and standard error
// joins it, so that one stream holds the whole story. Off otherwise.
#pragma once

#include "runtime/app.hpp"

namespace uvo::shell {

// Call after the application is built and before its first window is created.
void apply_page_console_switch(runtime::App& app);

}  // namespace uvo::shell
