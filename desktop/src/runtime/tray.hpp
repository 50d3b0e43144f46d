// The tray icon (notification-area icon) and its menu.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/geometry.hpp"
#include "runtime/image.hpp"

namespace uvo::runtime {

class App;

// A plain menu item with an id. set_text may be called from any thread; off the main thread it
// is queued (never waited for), so it is safe under the caller's own locks.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual const std::string& id() const = 0;
  virtual std::string text() const = 0;
  virtual void set_text(std::string_view text) = 0;
};

class Menu {
 public:
  virtual ~Menu() = default;
  virtual const std::vector<std::shared_ptr<MenuItem>>& items() const = 0;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayIconEvent {
  // Only clicks: the X11 tray protocol used here does not report the pointer entering, moving
  // over or leaving the icon.
  enum class Kind { Click, DoubleClick };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;  // Click and DoubleClick
  ButtonState state = ButtonState::Up;     // Click only; a double click is reported once, Down
  Position position;                       // pointer position on the screen
};

class TrayIcon;

struct TrayIconSettings {
  std::string id = "main";
  RgbaImage icon;
  std::shared_ptr<Menu> menu;  // may be empty: no menu
  // When false the menu opens only on a right-button press.
  bool show_menu_on_left_click = true;
  // The id of the chosen menu item; runs on the main thread.
  std::function<void(App&, const std::string& item_id)> on_menu_event;
  // Every click (press and release), double click; runs on the main thread.
  std::function<void(TrayIcon&, const TrayIconEvent&)> on_icon_event;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual App& app() = 0;
  virtual const std::string& id() const = 0;
  // True once a tray host (a notification area) has embedded the icon.
  virtual bool is_embedded() const = 0;
};

}  // namespace uvo::runtime
