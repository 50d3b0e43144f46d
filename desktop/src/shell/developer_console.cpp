/*
 * Turns on the page-console-to-stdout switch only when UVO_PAGE_CONSOLE is exactly "1".
 */
#include "shell/developer_console.hpp"

#include <cstdlib>
#include <string_view>

namespace uvo::shell {

void apply_page_console_switch(runtime::App& app) {
  const char* value = std::getenv("UVO_PAGE_CONSOLE");
  if (!value || std::string_view(value) != "1") return;
  app.set_console_to_stdout(true);
}

}  // namespace uvo::shell
