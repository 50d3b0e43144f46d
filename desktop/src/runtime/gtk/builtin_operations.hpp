// The runtime's own operations that pages call as "plugin:<group>|<operation>" (event, window,
// app, and the three plugins). The caller has already checked the window's grant.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "runtime/app.hpp"

namespace uvo::runtime::gtk {

class WebWindow;

// `value` as compact JSON text; invalid UTF-8 in its strings becomes U+FFFD.
std::string compact(const nlohmann::json& value);

void run_builtin_operation(WebWindow& caller, std::string_view group, std::string_view operation,
                           const nlohmann::json& args, const Responder& responder);

}  // namespace uvo::runtime::gtk
