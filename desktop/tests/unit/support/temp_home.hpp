// A throw-away home folder for tests: HOME and every XDG folder point inside a fresh
// temporary directory for the lifetime of the object, so no test touches the real home.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/scoped_environment.hpp"

namespace uvo::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path projects() const { return root_ / ".claude" / "projects"; }

  // Writes `content` to `relative` (below the home folder), creating parent folders.
  std::filesystem::path write(const std::filesystem::path& relative,
                              std::string_view content) const;

 private:
  std::filesystem::path root_;
  ScopedEnvironment environment_;
};

}  // namespace uvo::test
