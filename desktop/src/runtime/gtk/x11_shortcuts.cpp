/*
 * Turns each registered shortcut into passive X key grabs on the root window and watches raw X
 * events through a GDK filter to report presses and releases to the handler. register_shortcut and
 * unregister_shortcut run on the main thread through call_on_main and keep grabs_ in step with the
 * grabs the server holds. grab resolves the key to a keycode and grabs it once per lock-modifier
 * combination, trapping X errors so that a conflict becomes an error message. The filter and
 * detectable auto-repeat are set up on the first successful registration; the destructor releases
 * the remaining grabs, then removes the filter.
 */
#include "runtime/gtk/x11_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cctype>

#include "common/ascii.hpp"

#include "runtime/gtk/gtk_app.hpp"
#include "runtime/gtk/main_thread.hpp"

namespace uvo::runtime::gtk {
namespace {

// Alt becomes Mod1 and Super Mod4; the filter later compares key state against exactly these four
// bits.
unsigned int x_modifiers(std::uint32_t modifiers) {
  unsigned int mask = 0;
  if (modifiers & kModShift) mask |= ShiftMask;
  if (modifiers & kModControl) mask |= ControlMask;
  if (modifiers & kModAlt) mask |= Mod1Mask;
  if (modifiers & kModSuper) mask |= Mod4Mask;
  return mask;
}

// A name X does not know as written is retried in lower case; NoSymbol from both means an unknown
// key, which grab reports.
KeySym keysym_of(const std::string& key) {
  KeySym sym = XStringToKeysym(key.c_str());
  if (sym != NoSymbol) return sym;
  return XStringToKeysym(ascii_lower(key).c_str());
}

// The modifier bit that Num Lock sets on this keyboard (Mod2 on most), or 0.
unsigned int num_lock_mask(Display* display) {
  unsigned int mask = 0;
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return 0;
  // The loop is skipped when Num Lock has no keycode; each of the eight modifier rows holds
  // max_keypermod keycodes, and the row holding Num Lock's gives the bit, e.g. row 4 gives 1u <<
  // 4, which is Mod2Mask.
  for (int modifier = 0; modifier < 8 && num_lock; ++modifier) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock) mask = 1u << modifier;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

// Every combination of the lock modifiers, so the shortcut works with Caps Lock or Num Lock on.
std::vector<unsigned int> lock_variants(Display* display) {
  const unsigned int num = num_lock_mask(display);
  // With a Num Lock bit the list has four masks (0, Lock, Num, Num|Lock), so each shortcut takes
  // four grabs; without one, two.
  std::vector<unsigned int> variants{0, LockMask};
  if (num) {
    variants.push_back(num);
    variants.push_back(num | LockMask);
  }
  return variants;
}

}  // namespace

X11Shortcuts::X11Shortcuts(GtkApp& app, ShortcutHandler handler)
    : app_(app), handler_(std::move(handler)) {}

// Only grabs that succeeded are in grabs_, so only those are released here.
X11Shortcuts::~X11Shortcuts() {
  for (const auto& g : grabs_) ungrab(g);
  if (filter_installed_) gdk_window_remove_filter(gdk_get_default_root_window(), filter, this);
}

MaybeError X11Shortcuts::register_shortcut(const Shortcut& shortcut) {
  return call_on_main([&]() -> MaybeError {
    // Registering an already registered shortcut succeeds without grabbing again.
    if (is_registered(shortcut)) return std::nullopt;
    GdkDisplay* display = gdk_display_get_default();
    // Checked first because grab and ungrab treat the default display as an X11 one without
    // checking.
    if (!display || !GDK_IS_X11_DISPLAY(display)) {
      return "global shortcuts need an X11 display; " + shortcut.to_string() +
             " was not registered";
    }
    Grab g{shortcut, 0, x_modifiers(shortcut.modifiers), false};
    if (auto failure = grab(g)) return failure;
    // Only a grab that succeeded is recorded, so grabs_ mirrors what the server holds.
    grabs_.push_back(g);
    if (!filter_installed_) {
      // With detectable auto-repeat a held key sends repeated presses without interleaved
      // releases, and the held flag absorbs those presses.
      XkbSetDetectableAutoRepeat(GDK_DISPLAY_XDISPLAY(display), True, nullptr);
      gdk_window_add_filter(gdk_get_default_root_window(), filter, this);
      filter_installed_ = true;
    }
    return std::nullopt;
  });
}

MaybeError X11Shortcuts::grab(Grab& g) {
  GdkDisplay* display = gdk_display_get_default();
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const KeySym sym = keysym_of(g.shortcut.key);
  // Keycode 0 covers both an unknown name and a keysym that no key on this keyboard produces.
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(xdisplay, sym);
  if (code == 0)
    return "unknown key \"" + g.shortcut.key + "\" in shortcut " + g.shortcut.to_string();
  g.keycode = code;
  const ::Window root = GDK_WINDOW_XID(gdk_get_default_root_window());
  // Another client's grab of the same combination answers BadAccess; trapped, it is a plain
  // registration error instead of GDK's fatal X error handler.
  gdk_x11_display_error_trap_push(display);
  for (const unsigned int variant : lock_variants(xdisplay)) {
    XGrabKey(xdisplay, code, g.modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
  }
  // XSync makes every grab's error arrive before the trap is popped, so none surfaces later
  // outside it.
  XSync(xdisplay, False);
  const int error = gdk_x11_display_error_trap_pop(display);
  if (error != 0) {
    // A failure can leave some lock variants grabbed; ungrabbing all variants undoes those, and
    // its own errors are ignored.
    ungrab(g);
    if (error == BadAccess) {
      return g.shortcut.to_string() + " is already taken by another program";
    }
    return "the X server refused " + g.shortcut.to_string() + " (X error " + std::to_string(error) +
           ")";
  }
  return std::nullopt;
}

void X11Shortcuts::ungrab(const Grab& g) {
  GdkDisplay* display = gdk_display_get_default();
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const ::Window root = GDK_WINDOW_XID(gdk_get_default_root_window());
  gdk_x11_display_error_trap_push(display);
  for (const unsigned int variant : lock_variants(xdisplay))
    XUngrabKey(xdisplay, g.keycode, g.modifiers | variant, root);
  XSync(xdisplay, False);
  // Errors from ungrabbing combinations that were never grabbed are discarded.
  gdk_x11_display_error_trap_pop_ignored(display);
}

MaybeError X11Shortcuts::unregister_shortcut(const Shortcut& shortcut) {
  return call_on_main([&]() -> MaybeError {
    auto found = std::find_if(grabs_.begin(), grabs_.end(),
                              [&](const Grab& g) { return g.shortcut == shortcut; });
    // Unlike registering twice, removing an unknown shortcut is an error.
    if (found == grabs_.end()) return shortcut.to_string() + " is not registered";
    ungrab(*found);
    grabs_.erase(found);
    return std::nullopt;
  });
}

bool X11Shortcuts::is_registered(const Shortcut& shortcut) const {
  return std::any_of(grabs_.begin(), grabs_.end(),
                     [&](const Grab& g) { return g.shortcut == shortcut; });
}

GdkFilterReturn X11Shortcuts::filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto& shortcuts = *static_cast<X11Shortcuts*>(self);
  const auto* event = static_cast<XEvent*>(xevent);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const auto& key = event->xkey;
  // Lock bits are left out so the state matches whichever lock variant of the grab fired.
  const unsigned int relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
  for (auto& g : shortcuts.grabs_) {
    if (static_cast<int>(key.keycode) != g.keycode) continue;
    if (event->type == KeyPress) {
      // The four modifiers must match exactly: Ctrl+Shift+K does not fire a Ctrl+K shortcut.
      if ((key.state & relevant) != g.modifiers) continue;
      if (g.held) return GDK_FILTER_REMOVE;  // auto-repeat of a held key
      g.held = true;
      // Copied so the handler gets a shortcut that stays valid even if it registers or unregisters
      // shortcuts and reshapes grabs_; g is not touched afterwards.
      const Shortcut shortcut = g.shortcut;
      if (shortcuts.handler_)
        shortcuts.handler_(shortcuts.app_, shortcut, {ShortcutState::Pressed});
      return GDK_FILTER_REMOVE;
    }
    // The release is matched by key alone: the modifier may already be up.
    if (!g.held) continue;
    g.held = false;
    const Shortcut shortcut = g.shortcut;
    if (shortcuts.handler_) shortcuts.handler_(shortcuts.app_, shortcut, {ShortcutState::Released});
    return GDK_FILTER_REMOVE;
  }
  // Events for keys that no grab claims pass on to GDK unchanged.
  return GDK_FILTER_CONTINUE;
}

}  // namespace uvo::runtime::gtk
