// The shell's own record of the widget: whether it is shown, and the tray item whose text says
// what the next toggle does. Each field has its own plain lock, held for one read, write or
// retitle.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

namespace uvo {

// A tray menu item whose text can be changed from the shell.
class TextMenuItem {
 public:
  virtual ~TextMenuItem() = default;
  virtual void set_text(std::string_view text) = 0;  // failures are dropped
};

class AppState {
 public:
  bool overlay_visible() const {
    std::lock_guard<std::mutex> hold(visible_mutex_);
    return overlay_visible_;
  }
  void set_overlay_visible(bool visible) {
    std::lock_guard<std::mutex> hold(visible_mutex_);
    overlay_visible_ = visible;
  }

  void store_tray_toggle_item(std::shared_ptr<TextMenuItem> item) {
    std::lock_guard<std::mutex> hold(item_mutex_);
    tray_toggle_item_ = std::move(item);
  }
  // Sets the stored item's text; does nothing before the tray has stored one.
  void retitle_tray_toggle_item(std::string_view text) {
    std::lock_guard<std::mutex> hold(item_mutex_);
    if (tray_toggle_item_) tray_toggle_item_->set_text(text);
  }

 private:
  mutable std::mutex visible_mutex_;
  bool overlay_visible_ = false;
  std::mutex item_mutex_;
  std::shared_ptr<TextMenuItem> tray_toggle_item_;
};

}  // namespace uvo
