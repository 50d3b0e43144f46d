// Sets environment variables for the lifetime of an object and puts each back afterwards: its
// former value, or unset. The environment is process-wide: use it while no other thread reads it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace uvo {

class ScopedEnvironment {
 public:
  using Assignments = std::vector<std::pair<std::string, std::string>>;
  explicit ScopedEnvironment(const Assignments& assignments);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace uvo
