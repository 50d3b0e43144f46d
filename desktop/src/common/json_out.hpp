// JSON values for the record writers; the brackets, keys and separators around them are
// JsonLayout's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace uvo {

// Appends `text` as a JSON string: quotation mark, reverse solidus and control characters
// below U+0020 are escaped (\b \t \n \f \r by their short forms, the rest as \u00xx with
// lowercase hex); every other byte, non-ASCII included, is copied unchanged.
inline void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out.push_back('"');
}

inline void append_json_u64(std::string& out, std::uint64_t value) {
  out.append(std::to_string(value));
}

inline void append_json_bool(std::string& out, bool value) {
  out.append(value ? "true" : "false");
}

// A string, or null when there is none.
inline void append_json_optional_string(std::string& out, const std::optional<std::string>& value) {
  if (value)
    append_json_string(out, *value);
  else
    out.append("null");
}

}  // namespace uvo
