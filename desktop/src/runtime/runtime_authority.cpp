/*
 * Decides whether a window may call an operation. The key selects a list of grants in the deny
 * table and in the allow table. A grant applies when its execution context is equal to the
 * caller's and one of its window label patterns matches the label as a shell glob.
 */
#include "runtime/runtime_authority.hpp"

#include <fnmatch.h>

#include <string>

namespace uvo::runtime {
namespace {

bool any_pattern_matches(const std::vector<std::string>& patterns, std::string_view label) {
  const std::string text(label);
  for (const auto& pattern : patterns) {
    // With no flags, fnmatch lets `*` match `/` and a leading dot, and a result of 0 means a
    // match.
    if (fnmatch(pattern.c_str(), text.c_str(), 0) == 0) return true;
  }
  return false;
}

bool has_matching_grant(const std::map<std::string, std::vector<Grant>>& table,
                        std::string_view key, std::string_view window_label,
                        ExecutionContext context) {
  const auto found = table.find(std::string(key));
  if (found == table.end()) return false;
  for (const auto& grant : found->second) {
    if (grant.context == context && any_pattern_matches(grant.windows, window_label)) return true;
  }
  return false;
}

}  // namespace

bool RuntimeAuthority::allows(std::string_view key, std::string_view window_label,
                              ExecutionContext context) const {
  // A matching deny wins over any allow, and a key found in neither table is refused.
  if (has_matching_grant(denied, key, window_label, context)) return false;
  return has_matching_grant(allowed, key, window_label, context);
}

}  // namespace uvo::runtime
