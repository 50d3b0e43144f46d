// Tray icon on GtkStatusIcon (XEmbed system tray), the one tray API here that reports a plain
// left click; a StatusNotifierItem host shows it through its XEmbed bridge.
#pragma once

#include <memory>
#include <optional>

#include "runtime/result.hpp"
#include "runtime/tray.hpp"

namespace uvo::runtime::gtk {

class GtkApp;

// Main thread.
std::shared_ptr<MenuItem> make_menu_item(std::string id, std::string text, bool enabled);
Result<std::shared_ptr<Menu>> make_menu(std::vector<std::shared_ptr<MenuItem>> items);
Result<std::shared_ptr<TrayIcon>> make_tray_icon(GtkApp& app, TrayIconSettings settings);
// Where the tray host shows the icon, in screen coordinates; nullopt until it is embedded.
std::optional<Rect> tray_icon_area(TrayIcon& icon);

}  // namespace uvo::runtime::gtk
