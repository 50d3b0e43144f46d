#include "common/json_unicode_escape.hpp"

namespace uvo::json_unicode {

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
