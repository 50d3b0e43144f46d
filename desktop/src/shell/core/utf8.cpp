/*
 * Trims Unicode White_Space from both ends of a UTF-8 text by decoding whole code points, and
 * returns a view into the same buffer without copying. The front is scanned forward. The back is
 * scanned by stepping over continuation bytes to each last code point's lead byte.
 */
#include "shell/core/utf8.hpp"

#include <cstddef>
#include <optional>

#include "common/utf8.hpp"

namespace uvo {
namespace {

// Covers the Unicode White_Space property: tab through carriage return, space, NEL, no-break space
// and the wider spaces and separators above 0x1680.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::optional<Utf8CodePoint> c = decode_utf8(text.substr(begin));
    // A byte that fails to decode ends the front scan, so invalid input is kept rather than
    // skipped.
    if (!c || !is_white_space(c->value)) break;
    begin += c->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::optional<Utf8CodePoint> c = decode_utf8(text.substr(start));
    // The decoded length must reach exactly to `end`. For example, in "a" followed by U+3000 (3
    // bytes), end 4 steps back to start 1 and decodes length 3 = 4 - 1.
    if (!c || c->length != end - start || !is_white_space(c->value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace uvo
