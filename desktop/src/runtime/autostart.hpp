// Launch at login through an XDG autostart entry: "$XDG_CONFIG_HOME/autostart/<product>.desktop"
// ("~/.config/autostart" when XDG_CONFIG_HOME is unset or not absolute) that starts this program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/result.hpp"

namespace uvo::runtime {

class Autostart {
 public:
  // `product_name` names the entry; `program` is the executable it starts, with `args` after it.
  Autostart(std::string product_name, std::filesystem::path program, std::vector<std::string> args);

  std::filesystem::path entry_path() const;
  Result<bool> is_enabled() const;
  // Writes the entry (replacing an older one), creating the folder when missing.
  MaybeError enable() const;
  // Removes the entry; removing an entry that does not exist succeeds.
  MaybeError disable() const;

  // The entry's text (exposed for tests).
  std::string entry_text() const;

 private:
  std::string product_name_;
  std::filesystem::path program_;
  std::vector<std::string> args_;
};

}  // namespace uvo::runtime
