// Outside text (a reply body, a value, a reader's description that quotes the input) put into an
// error text or a log line: cut short, so a huge body cannot make a huge line, and made valid
// UTF-8, so the page and the log files can always read what quotes it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/utf8.hpp"

namespace uvo {

inline constexpr std::size_t kExcerptCharacters = 1000;

// The first kExcerptCharacters characters of `text`, followed by "…" when more follow. Each byte
// that does not belong to a well-formed UTF-8 sequence becomes one U+FFFD, which counts as one
// character; a cut never splits a sequence.
inline std::string text_excerpt(std::string_view text) {
  std::string excerpt;
  excerpt.reserve(std::min(text.size(), kExcerptCharacters) + 3);
  for (std::size_t characters = 0; !text.empty(); ++characters) {
    if (characters == kExcerptCharacters) return excerpt.append("\u2026");
    const std::optional<Utf8CodePoint> code_point = decode_utf8(text);
    if (code_point) {
      excerpt.append(text.substr(0, code_point->length));
      text.remove_prefix(code_point->length);
    } else {
      excerpt.append("\uFFFD");
      text.remove_prefix(1);
    }
  }
  return excerpt;
}

}  // namespace uvo
