// Lets the page's garbage collector mark on its own thread alone.
//
// JavaScriptCore marks with a helper thread per core and lets them end when idle, so each
// collection of this small page starts seven threads anew. Hidden, the widget still collects the
// garbage of every refresh now and then, and those thread starts were a good part of what a
// hidden minute cost; one marker does the same work for a heap of a few MiB. The setting travels
// to the web processes through the environment they inherit; a value the user set is kept. The
// programs started for the user (the browser) do not get it.
#pragma once

namespace uvo::runtime::gtk {

// Main thread, before gtk_init and before any other thread reads the environment.
void use_serial_collector();

}  // namespace uvo::runtime::gtk
