// System-wide keyboard shortcuts (a key grab on the X11 root window).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace uvo::runtime {

class App;

enum Modifier : std::uint32_t {
  kModShift = 1u << 0,
  kModControl = 1u << 1,
  kModAlt = 1u << 2,
  kModSuper = 1u << 3,
};

struct Shortcut {
  std::uint32_t modifiers = 0;  // Modifier bits
  std::string key;              // key name as written, e.g. "Space", "K", "F5"

  // "Alt+Space", "Ctrl+Shift+K": modifiers (Shift, Ctrl/Control, Alt, Super/Meta/Cmd, any
  // letter case) joined by "+", the key last.
  static Result<Shortcut> parse(std::string_view text);
  std::string to_string() const;  // canonical: "Alt+Space"
  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

struct ShortcutEvent {
  ShortcutState state = ShortcutState::Pressed;
};

// Runs on the main thread. A held key gives one Pressed until its Released.
using ShortcutHandler = std::function<void(App&, const Shortcut&, const ShortcutEvent&)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails with a readable text when the key is unknown, the display is not X11, or another
  // program already holds the combination.
  virtual MaybeError register_shortcut(const Shortcut& shortcut) = 0;
  virtual MaybeError unregister_shortcut(const Shortcut& shortcut) = 0;
  virtual bool is_registered(const Shortcut& shortcut) const = 0;
};

}  // namespace uvo::runtime
