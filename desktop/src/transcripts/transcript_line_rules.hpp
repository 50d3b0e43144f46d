// What both line readings share: the nesting limit, the usage counters, the member order of
// the positional form and the syntax of numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transcripts/transcript_line.hpp"

namespace uvo {

// An object or array at this level fails the line (the line itself is level 1). Only the members
// that are read are held to it; skipped members may nest as deep as they like.
inline constexpr int kJsonlNestingLimit = 128;

// The counters of "usage", in their positional order.
inline constexpr std::string_view kJsonlUsageNames[] = {
    "input_tokens", "output_tokens", "cache_read_input_tokens", "cache_creation_input_tokens"};

// Numbers that are not read are held to the syntax only: an integer beyond 64 bits or a float
// beyond the range of a double in a skipped member is as good as any other number.

inline bool is_json_digit(char c) {
  return c >= '0' && c <= '9';
}

// The length of the JSON number that starts `text`; 0 when it does not start with one.
inline std::size_t json_number_length(std::string_view text) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t first = i;
    while (i < text.size() && is_json_digit(text[i])) ++i;
    return i - first;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return 0;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return 0;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return 0;
  }
  return i;
}

// The index of a line member in the positional form (type, timestamp, requestId, message, cwd,
// gitBranch), or 6 for a key that is skipped.
inline std::size_t jsonl_member_index(std::string_view key) {
  switch (key.size()) {
    case 3:
      return key == "cwd" ? 4 : 6;
    case 4:
      return key == "type" ? 0 : 6;
    case 7:
      return key == "message" ? 3 : 6;
    case 9:
      if (key == "timestamp") return 1;
      if (key == "requestId") return 2;
      if (key == "gitBranch") return 5;
      return 6;
    default:
      return 6;
  }
}

// The counter of `usage` at `index` of kJsonlUsageNames.
inline std::uint64_t& usage_counter(JsonlTokenUsage& usage, std::size_t index) {
  std::uint64_t* const counters[] = {&usage.input_tokens, &usage.output_tokens,
                                     &usage.cache_read_input_tokens,
                                     &usage.cache_creation_input_tokens};
  return *counters[index];
}

}  // namespace uvo
