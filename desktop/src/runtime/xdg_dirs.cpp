/*
 * Resolves XDG base folders from the environment, falling back to the home folder, and derives the
 * application's log folder under the data home.
 */
#include "runtime/xdg_dirs.hpp"

#include <cstdlib>

#include "common/home_dir.hpp"

namespace uvo::runtime {

Result<std::filesystem::path> xdg_base_dir(const char* variable, std::string_view fallback) {
  using PathResult = Result<std::filesystem::path>;
  if (const char* value = std::getenv(variable); value && *value) {
    std::filesystem::path path(value);
    // A relative value such as "data" is ignored, and the home fallback is used instead.
    if (path.is_absolute()) return PathResult::ok(path);
  }
  const auto home = uvo::home_dir();
  if (!home) return PathResult::err("the home folder is unknown");
  return PathResult::ok(*home / std::filesystem::path(fallback));
}

Result<std::filesystem::path> app_log_dir(std::string_view identifier) {
  auto data = xdg_base_dir("XDG_DATA_HOME", ".local/share");
  // When the home folder is unknown, that error is passed on unchanged.
  if (!data) return data;
  return Result<std::filesystem::path>::ok(data.value() / std::filesystem::path(identifier) /
                                           "logs");
}

}  // namespace uvo::runtime
