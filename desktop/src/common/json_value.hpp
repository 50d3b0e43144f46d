// The one reader of generic JSON values that come from outside the program (service replies
// handed on to the page, page messages). Everything that later walks such a value (writing it
// back, copying it) recurses once per level, so the reader bounds the nesting.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string_view>

namespace uvo {

// An object or array at this level fails the read (the outermost value is level 1).
inline constexpr int kJsonNestingLimit = 128;
// The reader's description of a text that reaches the limit.
inline constexpr std::string_view kJsonTooDeepText =
    "nesting limit exceeded: an object or array at level 128";
static_assert(kJsonNestingLimit == 128 && kJsonTooDeepText.ends_with(" 128"));

class JsonValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses `text` as one JSON document (white space around it allowed); objects keep their keys in
// ascending byte order, a repeated key keeps its last value. Throws JsonValueError with the
// reader's description, shortened for quoting, when the text is not JSON or nests too deep.
nlohmann::json read_json_value(std::string_view text);

}  // namespace uvo
