// The page side of a web view: injected bridge scripts, the "uvo" message handler that answers
// calls, and the guards that keep the web view on the application's own pages.
#pragma once

#include <webkit2/webkit2.h>

namespace uvo::runtime::gtk {

class WebWindow;

// Call once per web view, before its first load.
void attach_page_bridge(WebWindow& window, WebKitUserContentManager* content);

}  // namespace uvo::runtime::gtk
