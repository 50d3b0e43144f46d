// Checks a JSON string's text and finds its end, 64 bytes at a time with the widest vector
// instructions the processor has.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace uvo {

struct StringScan {
  const char* close = nullptr;  // the closing quote
  bool has_escapes = false;
};

// The block-by-block check behind scan_string.
bool scan_string_in_blocks(const char* start, const char* end, StringScan& out);

// `start` is the first byte after the opening quote; the string must close before `end`, and at
// least 64 readable bytes must follow `end`. The text is checked completely on the way: no raw
// control bytes, only valid escapes (a \u escape may hold any code unit), valid UTF-8. False when
// any of that fails or the string does not close.
inline bool scan_string(const char* start, const char* end, StringScan& out) {
#ifdef __SSE2__
  // Most strings are short keys and values of plain ASCII: when the first byte that needs a look
  // within 32 is the closing quote, nothing else needs checking, and the call is saved.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  std::uint32_t quotes = 0;
  std::uint32_t special = 0;
  for (int i = 0; i < 2; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + 16 * i));
    const __m128i quote_hits = _mm_cmpeq_epi8(bytes, quote);
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(quote_hits, _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control));
    quotes |= static_cast<std::uint32_t>(_mm_movemask_epi8(quote_hits)) << (16 * i);
    special |= static_cast<std::uint32_t>(_mm_movemask_epi8(hits) | _mm_movemask_epi8(bytes))
               << (16 * i);
  }
  if (special != 0) {
    const int first = __builtin_ctz(special);
    if (((quotes >> first) & 1) != 0 && start + first < end) {
      out.close = start + first;
      out.has_escapes = false;
      return true;
    }
  }
#endif
  return scan_string_in_blocks(start, end, out);
}

using StringScanner = bool (*)(const char* start, const char* end, StringScan& out);

// Every variant this processor can run, the one scan_string uses first. Tests compare them.
struct NamedStringScanner {
  std::string_view name;
  StringScanner scan;
};
std::vector<NamedStringScanner> available_string_scanners();

}  // namespace uvo
