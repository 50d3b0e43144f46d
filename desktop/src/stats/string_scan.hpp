// Checks a JSON string's text and finds its end, 64 bytes at a time with the widest vector
// instructions the processor has.
#pragma once

#include <string_view>
#include <vector>

namespace uvo {

struct StringScan {
  const char* close = nullptr;  // the closing quote
  bool has_escapes = false;
};

// `start` is the first byte after the opening quote; the string must close before `end`, and at
// least 64 readable bytes must follow `end`. The text is checked completely on the way: no raw
// control bytes, only valid escapes with \u surrogates in high-low pairs, valid UTF-8. False when
// any of that fails or the string does not close.
bool scan_string(const char* start, const char* end, StringScan& out);

using StringScanner = bool (*)(const char* start, const char* end, StringScan& out);

// Every variant this processor can run, the one scan_string uses first. Tests compare them.
struct NamedStringScanner {
  std::string_view name;
  StringScanner scan;
};
std::vector<NamedStringScanner> available_string_scanners();

}  // namespace uvo
