#pragma once

#include <string_view>
#include <vector>

namespace uvo::runtime {

// The scripts that give every page the bridge object, in injection order: the bridge itself,
// then the launch-at-login, global-shortcut and log groups (each extends the bridge when present).
std::vector<std::string_view> bridge_scripts();

}  // namespace uvo::runtime
