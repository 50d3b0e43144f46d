// Global shortcuts as passive key grabs on the X11 root window.
#pragma once

#include <gdk/gdk.h>

#include <vector>

#include "runtime/global_shortcut.hpp"

namespace uvo::runtime::gtk {

class GtkApp;

class X11Shortcuts final : public GlobalShortcuts {
 public:
  X11Shortcuts(GtkApp& app, ShortcutHandler handler);
  ~X11Shortcuts() override;

  // Main thread (calls from elsewhere are carried over).
  MaybeError register_shortcut(const Shortcut& shortcut) override;
  MaybeError unregister_shortcut(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) const override;

 private:
  struct Grab {
    Shortcut shortcut;
    int keycode = 0;
    unsigned int modifiers = 0;  // X modifier mask
    bool held = false;           // pressed and not yet released (auto-repeat gives more presses)
  };
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self);
  MaybeError grab(Grab& grab);
  void ungrab(const Grab& grab);

  GtkApp& app_;
  ShortcutHandler handler_;
  std::vector<Grab> grabs_;
  bool filter_installed_ = false;
};

}  // namespace uvo::runtime::gtk
