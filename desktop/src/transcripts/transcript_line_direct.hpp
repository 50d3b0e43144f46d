// A one-pass reading of a transcript line. Long texts are checked 64 bytes at a time and only the
// members the statistics use are kept; nothing is built for the rest, so a line of any shape or
// depth needs little beyond its own size. It applies the same strict rules as the general line
// reader, which tests hold it against.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "transcripts/transcript_line.hpp"

namespace uvo {

class JsonlDirectReader {
 public:
  // `line` must be followed by JsonlLineReader::kPadding readable bytes. False when the line
  // fails. The texts of `out` point into `line` or into this reader, valid until its next
  // reading.
  bool read(std::string_view line, JsonlLine& out);

 private:
  std::string unescaped_;   // read texts and compared keys that held escapes
  std::vector<bool> open_;  // the containers a skipped member has open, true for an object
};

}  // namespace uvo
