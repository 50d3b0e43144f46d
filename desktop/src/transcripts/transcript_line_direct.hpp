// A one-pass reading of a transcript line for the shapes transcripts have. Long texts are
// checked 64 bytes at a time and only the members the statistics use are kept; nothing is built
// for the rest. It applies the same strict rules as the general line reader and leaves the rare
// forms it does not settle itself to that reader: nesting deeper than it follows and escaped keys
// where keys are compared.
#pragma once

#include <string>
#include <string_view>

#include "transcripts/transcript_line.hpp"

namespace uvo {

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
