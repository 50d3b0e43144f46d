// Starting a helper program (xdg-open) without a shell and without waiting for it.
#pragma once

#include <string>
#include <vector>

#include "common/result.hpp"

namespace uvo {

// Starts argv[0] (looked up in PATH) with the given arguments, passed as they are (no shell),
// with what it would have inherited without this program's own settings: the environment
// without them (environment_for_started_programs), and the descriptor limit the program was
// started with. Returns the system's error text when the program cannot be started. The child is
// reaped in the background; a non-zero exit is logged as a warning under `log_tag`.
MaybeError start_detached(const std::vector<std::string>& argv, const std::string& log_tag);

// Ignores SIGPIPE in this program, whose log lines go to a standard output that may be a closed
// pipe, and remembers how it was inherited: programs started later get that back (an ignored
// signal is passed on through exec, and a pipeline there must still end on a closed reader).
void ignore_broken_pipes();

}  // namespace uvo
