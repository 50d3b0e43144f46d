// The \u escapes of JSON strings read as text. JSON lets a string hold a surrogate escape that is
// not half of a high-low pair (a writer that cuts a text between the two halves of a character
// leaves one); such an escape reads as U+FFFD, so every text taken from JSON is valid UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace uvo::json_unicode {

inline bool is_hex(char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

inline bool is_hex4(const char* p) {
  return is_hex(p[0]) && is_hex(p[1]) && is_hex(p[2]) && is_hex(p[3]);
}

inline unsigned hex4(const char* p) {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return value;
}

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct EscapedCodePoint {
  char32_t value;
  std::size_t length;  // bytes of escape read: 12 for a high-low pair, else 6
};

// The code point of the \u escape whose backslash is at `text[at]` and whose four hex digits
// follow: a high surrogate together with a low one right after it, any other escape alone, a
// surrogate that is not part of such a pair as U+FFFD.
inline EscapedCodePoint read_unicode_escape(std::string_view text, std::size_t at) {
  const unsigned unit = hex4(text.data() + at + 2);
  if (unit < 0xD800 || unit > 0xDFFF) return {unit, 6};
  if (unit <= 0xDBFF && text.size() - at >= 12 && text[at + 6] == '\\' && text[at + 7] == 'u' &&
      is_hex4(text.data() + at + 8)) {
    const unsigned low = hex4(text.data() + at + 8);
    if (low >= 0xDC00 && low <= 0xDFFF)
      return {0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), 12};
  }
  return {kReplacementCharacter, 6};
}

// Appends the UTF-8 form of `code` (at most U+10FFFF, not a surrogate).
inline void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// `json` with each surrogate escape that is not part of a pair written as \uFFFD, for parsers
// that refuse the whole text over one; nullopt when there is none. The text keeps its length,
// so positions in it keep their meaning; malformed text is left for the parser to refuse.
std::optional<std::string> with_lone_surrogates_replaced(std::string_view json);

}  // namespace uvo::json_unicode
