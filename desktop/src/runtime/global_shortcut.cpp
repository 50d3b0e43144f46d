/*
 * Parses shortcut text into modifier bits and a key, and writes it back in a fixed order.
 * Splitting on '+' keeps empty parts, so "Ctrl++" fails with an unknown empty modifier and "Alt+"
 * fails with an empty key.
 */
#include "runtime/global_shortcut.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/ascii.hpp"

namespace uvo::runtime {
namespace {

std::uint32_t modifier_bit(std::string_view name) {
  // The name is lower-cased first, so modifiers match in any letter case; a result of 0 means the
  // name is not a modifier.
  const auto n = ascii_lower(name);
  if (n == "shift") return kModShift;
  if (n == "ctrl" || n == "control") return kModControl;
  if (n == "alt" || n == "option") return kModAlt;
  if (n == "super" || n == "meta" || n == "cmd" || n == "command") return kModSuper;
  return 0;
}

}  // namespace

Result<Shortcut> Shortcut::parse(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto plus = text.find('+', start);
    parts.push_back(
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Shortcut shortcut;
  // Every part but the last must be a modifier, and repeating one only sets the same bit again.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto bit = modifier_bit(parts[i]);
    if (bit == 0)
      return Result<Shortcut>::err("unknown modifier \"" + std::string(parts[i]) +
                                   "\" in shortcut \"" + std::string(text) + "\"");
    shortcut.modifiers |= bit;
  }
  shortcut.key = std::string(parts.back());
  if (shortcut.key.empty())
    return Result<Shortcut>::err("shortcut \"" + std::string(text) + "\" has no key");
  // Rejects text such as "Ctrl+Shift", whose last part names a modifier.
  if (modifier_bit(shortcut.key) != 0)
    return Result<Shortcut>::err("shortcut \"" + std::string(text) + "\" ends in a modifier");
  return Result<Shortcut>::ok(std::move(shortcut));
}

std::string Shortcut::to_string() const {
  std::string out;
  // The order is always Super, Ctrl, Alt, Shift, whatever the input order, so "shift+ctrl+k"
  // becomes "Ctrl+Shift+k"; the key keeps its case.
  if (modifiers & kModSuper) out += "Super+";
  if (modifiers & kModControl) out += "Ctrl+";
  if (modifiers & kModAlt) out += "Alt+";
  if (modifiers & kModShift) out += "Shift+";
  return out + key;
}

}  // namespace uvo::runtime
