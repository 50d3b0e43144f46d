// Semantic versions: major.minor.patch with optional pre-release and build metadata.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace uvo::runtime {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // after "-", empty when none
  std::string build;        // after "+", empty when none

  static Result<SemVer> parse(std::string_view text);
  bool operator==(const SemVer&) const = default;
};

}  // namespace uvo::runtime
