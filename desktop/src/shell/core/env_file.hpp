// The optional ".env" settings file: its key=value pairs are copied into the process
// environment before anything else reads it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace uvo {

// ".env" in the current folder, then ".env" beside the running program. A folder that cannot
// be found (unreadable current folder, unknown executable path) is left out.
std::vector<std::filesystem::path> env_file_candidates();

// The pairs of a ".env" text in file order: lines split at "\n" (a "\r" before it belongs to
// the line ending), Unicode white space trimmed, empty and "#" lines and lines without "="
// skipped, the key ending at the first "=". Nothing else is interpreted (no quotes, escapes
// or expansion).
std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text);

// What every program this one starts inherits along with its arguments: the kernel refuses to
// start a program whose environment holds a longer "NAME=value" string, or whose environment
// and arguments together pass the total. A pair beyond these would stop every later start of a
// helper process (the web engine's, the browser's), so such a pair is not set.
struct ChildEnvironmentLimits {
  std::size_t max_entry_bytes;  // one "NAME=value" string, its terminating NUL included
  // All strings (with their NULs) and pointers of the environment, once room for the
  // arguments of started programs is kept aside.
  std::size_t max_total_bytes;
};
ChildEnvironmentLimits child_environment_limits();

// Applies the first candidate that exists, even when it then cannot be read (later candidates
// are never looked at). A file that is not valid UTF-8 sets nothing, silently. A pair the
// environment cannot hold (empty key, NUL byte) is skipped silently; a pair beyond
// child_environment_limits() is skipped with a warning naming its key (never its value),
// which the logger holds for the log files until they open.
void load_env_file_from(const std::vector<std::filesystem::path>& candidates);

// load_env_file_from(env_file_candidates()).
void load_env_file();

}  // namespace uvo
