// Whole-file reads for the program's own data files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace uvo {

// The program's own files ("state.json", "ranking.json", ".env") hold a few kilobytes; anything
// far bigger is not one of them and is not read into memory.
inline constexpr std::size_t kMaxDataFileBytes = 16 * 1024 * 1024;

// The whole content of the regular file at `path` (symbolic links followed), or nullopt when it
// cannot be opened or read (a missing file, no permission), is no regular file (a folder, a FIFO,
// a device) or holds more than `max_bytes`; `error`, when given, then receives the reason.
// Never waits for a writer, as opening a FIFO for reading normally would.
std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::string* error = nullptr,
                                           std::size_t max_bytes = kMaxDataFileBytes);

}  // namespace uvo
