#pragma once

#include <filesystem>
#include <optional>

namespace uvo {

// The user's home folder: $HOME when set and non-empty, else the passwd entry of the
// current user; nullopt when neither is known.
std::optional<std::filesystem::path> home_dir();

}  // namespace uvo
