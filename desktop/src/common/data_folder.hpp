// Where the program keeps its own data files.
#pragma once

#include <filesystem>
#include <string_view>

namespace uvo {

// The folder ".quelmo" of the home folder ("." stands in for a home folder that cannot be
// found). Creates it with any missing parents; a failure to create it is ignored, and the read
// or write that follows fails on its own.
std::filesystem::path data_folder();

// `file_name` inside `data_folder()` (which is created when missing).
std::filesystem::path data_file_path(std::string_view file_name);

}  // namespace uvo
