#include "common/scoped_environment.hpp"

#include <cstdlib>

namespace uvo {

ScopedEnvironment::ScopedEnvironment(const Assignments& assignments) {
  for (const auto& [name, value] : assignments) {
    const char* before = std::getenv(name.c_str());
    saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  // Backwards, so that a variable assigned twice ends as it was before the first.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second)
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      ::unsetenv(it->first.c_str());
  }
}

}  // namespace uvo
