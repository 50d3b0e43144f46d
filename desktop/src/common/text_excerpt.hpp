// Outside text (a reply body, a value) quoted into an error text or a log line is cut short, so
// a huge body cannot make a huge line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace uvo {

inline constexpr std::size_t kExcerptCharacters = 1000;

// `text` itself when it holds at most kExcerptCharacters characters, else its first
// kExcerptCharacters characters followed by "…". Characters are UTF-8 sequences: the cut never
// splits one (a stray continuation byte counts with the character before it).
inline std::string text_excerpt(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    if (continuation) continue;
    if (characters == kExcerptCharacters) return std::string(text.substr(0, i)) + "\u2026";
    ++characters;
  }
  return std::string(text);
}

}  // namespace uvo
