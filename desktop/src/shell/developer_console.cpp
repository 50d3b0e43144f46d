#include "shell/developer_console.hpp"

#include <cstdlib>
#include <string_view>

#include "runtime/gtk/gtk_app.hpp"

namespace uvo::shell {

void apply_page_console_switch(runtime::App& app) {
  const char* value = std::getenv("UVO_PAGE_CONSOLE");
  if (!value || std::string_view(value) != "1") return;
  if (auto* gtk_app = dynamic_cast<runtime::gtk::GtkApp*>(&app))
    gtk_app->set_console_to_stdout(true);
}

}  // namespace uvo::shell
