// The escapes a JSON string may hold, checked without unescaping the string.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace uvo::json_escapes {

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

// Checks a \u escape at `text[at]` (the backslash) and gives the offset just past it, or 0 when
// it is invalid. Surrogates must come as a high-low pair.
inline std::size_t after_unicode_escape(std::string_view text, std::size_t at) {
  if (text.size() - at < 6 || !is_hex4(text.data() + at + 2)) return 0;
  const unsigned unit = hex4(text.data() + at + 2);
  at += 6;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return 0;
  if (unit < 0xD800 || unit > 0xDBFF) return at;
  if (text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u' ||
      !is_hex4(text.data() + at + 2))
    return 0;
  const unsigned low = hex4(text.data() + at + 2);
  return low >= 0xDC00 && low <= 0xDFFF ? at + 6 : 0;
}

// What may follow a backslash: 1 a one-letter escape, 2 a \u escape, 0 nothing else.
inline constexpr auto kEscapeKinds = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (const unsigned char c : std::string_view("\"\\/bfnrt")) kinds[c] = 1;
  kinds['u'] = 2;
  return kinds;
}();

// The escaped bytes of a 64-byte block, given its backslashes: every byte that follows a run of
// backslashes of odd length. `carry` says whether the block's first byte is escaped by a run
// from the block before, and is set for the next block.
inline std::uint64_t escaped_bytes(std::uint64_t backslashes, std::uint64_t& carry) {
  constexpr std::uint64_t kEvenBits = 0x5555555555555555ULL;
  const std::uint64_t first = carry;
  backslashes &= ~first;  // an escaped backslash starts no escape
  const std::uint64_t starts = backslashes & ~(backslashes << 1);
  // Adding a run's start bit carries to just past its end; the run is odd when that place and
  // its start differ in parity.
  const std::uint64_t past_even_runs =
      (backslashes + (starts & kEvenBits)) & ~backslashes & ~kEvenBits;
  std::uint64_t past_odd = 0;
  carry = __builtin_add_overflow(backslashes, starts & ~kEvenBits, &past_odd) ? 1 : 0;
  const std::uint64_t past_odd_runs = past_odd & ~backslashes & kEvenBits;
  return past_even_runs | past_odd_runs | first;
}

}  // namespace uvo::json_escapes
