// XDG base folders, resolved the way the XDG base-directory rules say: an absolute variable wins,
// an unset, empty or relative one falls back to the home folder's default.
#pragma once

#include <filesystem>
#include <string_view>

#include "runtime/result.hpp"

namespace uvo::runtime {

// `variable` ("XDG_CONFIG_HOME") or home / `fallback` (".config").
Result<std::filesystem::path> xdg_base_dir(const char* variable, std::string_view fallback);

// "$XDG_DATA_HOME/<identifier>/logs".
Result<std::filesystem::path> app_log_dir(std::string_view identifier);

}  // namespace uvo::runtime
