/*
 * Works out the program's data folder under the home folder, creating it again on each call, and
 * joins file names onto it.
 */
#include "common/data_folder.hpp"

#include <system_error>

#include "common/home_dir.hpp"

namespace uvo {

std::filesystem::path data_folder() {
  const std::filesystem::path folder = home_dir().value_or(std::filesystem::path(".")) / ".quelmo";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

std::filesystem::path data_file_path(std::string_view file_name) {
  return data_folder() / file_name;
}

}  // namespace uvo
