// Crash-safe whole-file writes for the program's own data files.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace uvo {

// Writes `content` to a temporary file in the target's folder, flushes it to disk and renames
// it over `target`, so a crash leaves either the old or the new file, never a torn one.
// A `target` that is a symbolic link is written through: the file it leads to is replaced and
// the link stays. An existing file keeps its permission bits; a new one gets `new_file_mode`
// (less the umask). A failure gives the operating system's error text.
MaybeError write_file_atomically(const std::filesystem::path& target, std::string_view content,
                                 mode_t new_file_mode = 0644);

// Moves an existing file that could not be read or parsed out of the way, to
// "<name>.unreadable-<UTC stamp>" beside it, so that replacing it destroys nothing.
// Returns the new path, or an empty path when there was nothing to move or the move failed.
std::filesystem::path keep_unreadable_file(const std::filesystem::path& target);

}  // namespace uvo
