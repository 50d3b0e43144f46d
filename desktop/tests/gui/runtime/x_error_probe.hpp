// Requests that fail on purpose, to see whether their X errors reach GDK; kept apart so that
// X11's names stay out of the tests that use the runtime's own.
#pragma once

// What a GDK error trap sees when mapping `window` fails: 0 when the error never reached GDK.
int trapped_error_of_mapping(unsigned long window);

// Maps `window` outside any GDK error trap and reads the failure along with events while a trap
// opened later is in place, as a clean-up may: GDK's handler, in place then, ends the process on an
// error from before its trap, so a process that lives on had the error dropped.
void read_error_of_mapping_inside_a_later_trap(unsigned long window);

// A window id of this client's range that names no window.
unsigned long unused_window_id();
