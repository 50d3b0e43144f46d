// Which window may call which built-in operation: the plugins' permission data and the
// resolved grants.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace uvo::runtime {

enum class ExecutionContext { Local, Remote };

// One grant of an operation: who may call it.
struct Grant {
  ExecutionContext context = ExecutionContext::Local;
  std::vector<std::string> windows;   // label patterns ("overlay", "main-*")
  std::vector<std::string> webviews;  // label patterns
};

// A plugin's permission data: its default set and one allow and one deny permission per
// operation ("allow-hide", "deny-hide").
struct PluginPermissions {
  std::vector<std::string> default_set;  // permission or set identifiers
  std::vector<std::string> operations;
};

class RuntimeAuthority {
 public:
  std::map<std::string, PluginPermissions> plugin_data;  // "core:window", "log", ...
  // "plugin:window|hide" -> its grants; one grant per permission that allows it.
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;

  // True when `key` has a grant for the calling window's label in `context` and no deny does.
  bool allows(std::string_view key, std::string_view window_label, ExecutionContext context) const;
};

}  // namespace uvo::runtime
