// The process environment as this program changes it: many variables set in one pass, settings
// meant only for the helper processes of the program's own libraries, and the environment that
// a program started for the user (a browser, a file manager) receives instead.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace uvo {

// Sets every pair in one pass over the environment: an inherited variable keeps its place and
// takes the new value, the others follow in the given order. Names are distinct, not empty and
// hold neither "=" nor NUL; values hold no NUL. Setting many variables one at a time costs a
// scan of the whole environment each. Call while no other thread reads the environment.
void set_environment(const std::vector<std::pair<std::string_view, std::string_view>>& pairs);

// Sets `name` to `value` for this process and the helper processes its libraries start (the web
// engine's), unless it is already set: a value the user chose is kept and passed on as usual.
// Main thread, before other threads read the environment.
void set_for_own_processes(const char* name, const char* value);

// The environment as the program's own settings found it: the current one without the
// variables set_for_own_processes set. The pointers stay valid until the environment changes.
std::vector<char*> environment_for_started_programs();

}  // namespace uvo
