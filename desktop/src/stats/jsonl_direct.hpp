// A one-pass reading of a transcript line for the shapes transcripts have. Long texts are
// checked 64 bytes at a time and only the members the statistics use are kept; nothing is built
// for the rest. It applies the same strict rules as the general line reader and leaves the rare
// forms it does not settle itself to that reader: nesting deeper than it follows, integers of
// 19 digits or more, numbers with an exponent or of more than 100 characters, and escaped keys
// where keys are compared.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "stats/jsonl_line.hpp"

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

enum class DirectReading { read, failed, undecided };

class JsonlDirectReader {
 public:
  // `line` must be followed by JsonlLineReader::kPadding readable bytes. The texts of `out`
  // point into `line` or into this reader, valid until its next reading.
  DirectReading read(std::string_view line, JsonlLine& out);

 private:
  std::string unescaped_;  // read texts that held escapes
};

}  // namespace uvo
