/*
 * Builds a fresh home folder under the system temporary directory, points HOME and the XDG folders
 * inside it for the object's lifetime, and deletes it in the destructor. root_ is declared before
 * environment_, so the folder exists before the environment values derived from it are built.
 */
#include "support/temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace uvo::test {
namespace {
std::filesystem::path make_root() {
  std::string pattern = (std::filesystem::temp_directory_path() / "uvo-home-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so afterwards pattern holds the path of the
  // folder it created.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  const std::filesystem::path root = pattern;
  std::filesystem::create_directories(root / ".runtime");
  // Without perm_options the bits are replaced, leaving .runtime at owner-only 0700, the mode
  // XDG_RUNTIME_DIR is expected to have.
  std::filesystem::permissions(root / ".runtime", std::filesystem::perms::owner_all);
  return root;
}
}  // namespace

TempHome::TempHome()
    : root_(make_root()),
      environment_({{"HOME", root_.string()},
                    {"XDG_CONFIG_HOME", (root_ / ".config").string()},
                    {"XDG_DATA_HOME", (root_ / ".local/share").string()},
                    {"XDG_CACHE_HOME", (root_ / ".cache").string()},
                    {"XDG_STATE_HOME", (root_ / ".local/state").string()},
                    {"XDG_RUNTIME_DIR", (root_ / ".runtime").string()}}) {}

TempHome::~TempHome() {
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
  // Every call here uses the error_code overload, so the destructor never throws; a failed step
  // can leave the folder behind.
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
