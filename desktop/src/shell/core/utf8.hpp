// Small UTF-8 helpers for texts that come from files the user edits.
#pragma once

#include <string_view>

namespace uvo {

// `text` without the Unicode White_Space characters at either end. `text` must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace uvo
