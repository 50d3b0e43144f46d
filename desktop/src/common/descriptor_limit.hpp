// The limit on open descriptors: raised for this program, which holds many files at once (the
// web engine's connections and shared memory, the transcript watch, parallel reads), and given
// back to the programs it starts for the user.
#pragma once

#include <sys/resource.h>

#include <cerrno>
#include <optional>

namespace uvo {

// Below this many open descriptors the program cannot do its work. Once started it holds about
// 31 (the web engine's processes and connections, the display, the transcript watch, the log
// files); a refresh adds a file per reader thread (eight) besides its folder listing, a save and
// the service's requests. With 24 transcripts went unread, with 28 a service request failed.
inline constexpr rlim_t kDescriptorsNeeded = 64;

// True for the errno of a call that failed only for want of descriptors (this process's, or the
// system's): a passing shortage, after which the same call may well succeed.
inline bool is_descriptor_shortage(int error) {
  return error == EMFILE || error == ENFILE;
}

// Raises the soft limit to the hard limit, remembering the limit the program was started with.
// When the limit in force is still below kDescriptorsNeeded, one error line says so. Main thread,
// at start-up, before other threads exist.
void raise_descriptor_limit();

// The soft limit the program was started with, when raise_descriptor_limit changed it: a program
// started for the user gets it back (many still use select(), which fails above 1024).
std::optional<rlim_t> descriptor_limit_at_start();

}  // namespace uvo
