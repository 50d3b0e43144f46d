// The shell's first work inside the event loop (start line, tray, Alt+Space, widget, refresh
// loop) and the handlers of the tray and the shortcut.
#pragma once

#include "refresh/recompute.hpp"
#include "runtime/app.hpp"

namespace uvo::shell {

// The tray, the shortcut and the refresh loop need the runtime's async pool for the sync
// request; `tasks` lives as long as the program.
runtime::MaybeError setup_app(runtime::App& app, const EngineHandles& engines,
                              std::shared_ptr<TaskSpawner> tasks);

void on_tray_menu_event(runtime::App& app, const std::string& item_id);
void on_tray_icon_event(runtime::TrayIcon& tray, const runtime::TrayIconEvent& event);
void on_global_shortcut(runtime::App& app, const runtime::Shortcut& shortcut,
                        const runtime::ShortcutEvent& event);

[[noreturn]] void exit_app(runtime::App& app);

}  // namespace uvo::shell
