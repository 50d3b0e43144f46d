// Whole-file reads for the program's own data files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace uvo {

// The whole content of `path` as bytes, or nullopt when it cannot be opened or read (a missing
// file, a folder, no permission); `error`, when given, then receives the system's error text.
std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::string* error = nullptr);

}  // namespace uvo
