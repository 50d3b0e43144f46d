// Serves the embedded assets under "uvo://localhost/", each page with its composed policy.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "runtime/app_context.hpp"

namespace uvo::runtime::gtk {

void register_asset_scheme(WebKitWebContext* web_context,
                           std::shared_ptr<const AppContext> context);

}  // namespace uvo::runtime::gtk
