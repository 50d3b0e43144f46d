#include "support/temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace uvo::test {
namespace {
constexpr const char* kVariables[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                      "XDG_CACHE_HOME", "XDG_STATE_HOME",  "XDG_RUNTIME_DIR"};
}

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "uvo-home-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  for (const char* name : kVariables) {
    const char* old = std::getenv(name);
    saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  setenv("HOME", root_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ / ".local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root_ / ".cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (root_ / ".local/state").c_str(), 1);
  std::filesystem::create_directories(root_ / ".runtime");
  std::filesystem::permissions(root_ / ".runtime", std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (root_ / ".runtime").c_str(), 1);
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_env_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  std::error_code ec;
  // Tests may leave folders without permissions behind; give them back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(
           root_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path TempHome::write(const std::filesystem::path& relative,
                                      std::string_view content) const {
  const std::filesystem::path target = root_ / relative;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return target;
}

}  // namespace uvo::test
