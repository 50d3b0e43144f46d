#include "common/json_unicode_escape.hpp"

namespace uvo::json_unicode {

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::optional<std::string> with_lone_surrogates_replaced(std::string_view json) {
  std::optional<std::string> out;
  // A backslash outside a string is refused by any parser, so the escapes can be followed
  // without telling strings apart: inside one, every backslash starts an escape.
  for (std::size_t i = json.find('\\'); i != std::string_view::npos; i = json.find('\\', i)) {
    if (json.size() - i < 6 || json[i + 1] != 'u' || !is_hex4(json.data() + i + 2)) {
      i += 2;
      continue;
    }
    const unsigned unit = hex4(json.data() + i + 2);
    const EscapedCodePoint code = read_unicode_escape(json, i);
    if (code.value == kReplacementCharacter && unit >= 0xD800 && unit <= 0xDFFF) {
      if (!out) out.emplace(json);
      out->replace(i + 2, 4, "FFFD");
    }
    i += code.length;
  }
  return out;
}

}  // namespace uvo::json_unicode
