// The escapes a JSON string may hold, checked without unescaping the string.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json_unicode_escape.hpp"

namespace uvo::json_escapes {

using json_unicode::is_hex4;

// Checks a \u escape at `text[at]` (the backslash) and gives the offset just past it, or 0 when
// four hex digits do not follow. Any code unit is valid, a surrogate outside a pair included.
inline std::size_t after_unicode_escape(std::string_view text, std::size_t at) {
  if (text.size() - at < 6 || !is_hex4(text.data() + at + 2)) return 0;
  return at + 6;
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
