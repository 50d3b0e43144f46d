// ASCII-only text helpers for names that are ASCII by definition (policy directives, key names,
// HTML tags), independent of the process locale.
#pragma once

#include <string>
#include <string_view>

namespace uvo {

// `text` with A-Z turned into a-z; every other byte unchanged.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace uvo
