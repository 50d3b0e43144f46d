/*
 * Decodes one UTF-8 code point. The lead byte chooses the sequence length and its payload bits,
 * and it narrows the allowed range of the second byte to exclude overlong forms, surrogates and
 * values beyond U+10FFFF. Every later byte must be a continuation byte.
 */
#include "common/utf8.hpp"

namespace uvo {

std::optional<Utf8CodePoint> decode_utf8(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return Utf8CodePoint{lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // Continuation bytes 80 to BF and the bytes C0, C1 and F5 to FF never start a sequence; they
  // reach the final else.
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2, value = lead & 0x1F;
  else if (lead == 0xE0)
    length = 3, value = lead & 0x0F, low = 0xA0;  // no overlong forms
  else if (lead == 0xED)
    length = 3, value = lead & 0x0F, high = 0x9F;  // no surrogates
  else if (lead >= 0xE1 && lead <= 0xEF)
    length = 3, value = lead & 0x0F;
  else if (lead == 0xF0)
    length = 4, value = lead & 0x07, low = 0x90;  // no overlong forms
  else if (lead == 0xF4)
    length = 4, value = lead & 0x07, high = 0x8F;  // nothing beyond U+10FFFF
  else if (lead >= 0xF1 && lead <= 0xF3)
    length = 4, value = lead & 0x07;
  else
    return std::nullopt;
  if (bytes.size() < length || byte(1) < low || byte(1) > high) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return std::nullopt;
    // Example: for E2 82 AC, value goes from 0x2 to 0x82 to 0x20AC, with length 3.
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return Utf8CodePoint{value, length};
}

}  // namespace uvo
