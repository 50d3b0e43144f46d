// Reading UTF-8 one code point at a time, for texts from outside (files the user edits, replies
// of the ranking service) that may be malformed.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace uvo {

struct Utf8CodePoint {
  char32_t value;
  std::size_t length;  // bytes, 1 to 4
};

// The code point whose well-formed sequence starts `bytes`; nullopt when `bytes` is empty or
// does not start with one (a stray or missing continuation byte, a cut-off sequence, an
// overlong form, a surrogate, a value beyond U+10FFFF).
std::optional<Utf8CodePoint> decode_utf8(std::string_view bytes);

}  // namespace uvo
