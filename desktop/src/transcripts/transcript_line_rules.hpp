// What both line readings share: the nesting limit, the usage counters and the member order of
// the positional form.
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
inline constexpr std::string_view kJsonlUsageNames[] = {"input_tokens", "output_tokens", "cache_read_input_tokens",
                                                        "cache_creation_input_tokens"};

// The index of a line member in the positional form (type, timestamp, requestId, message, cwd,
// gitBranch), or 6 for a key that is skipped.
inline std::size_t jsonl_member_index(std::string_view key) {
  switch (key.size()) {
    case 3: return key == "cwd" ? 4 : 6;
    case 4: return key == "type" ? 0 : 6;
    case 7: return key == "message" ? 3 : 6;
    case 9:
      if (key == "timestamp") return 1;
      if (key == "requestId") return 2;
      if (key == "gitBranch") return 5;
      return 6;
    default: return 6;
  }
}

// The counter of `usage` at `index` of kJsonlUsageNames.
inline std::uint64_t& usage_counter(JsonlTokenUsage& usage, std::size_t index) {
  std::uint64_t* const counters[] = {&usage.input_tokens, &usage.output_tokens, &usage.cache_read_input_tokens,
                                     &usage.cache_creation_input_tokens};
  return *counters[index];
}

}  // namespace uvo
