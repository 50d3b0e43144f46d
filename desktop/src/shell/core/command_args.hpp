// Reading a page command's named arguments. Every failure is one text:
// "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ranking/ranking.hpp"

namespace uvo {

class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments object of one call. A missing key gives the reason
// "command {command} missing required key {key}"; a value of the wrong kind gives the JSON
// reader's message, and so does every key of arguments that are no JSON document (nested too
// deep, for one). Arguments that are another JSON value count as an object without keys.
class CommandArgs {
 public:
  CommandArgs(std::string command, std::string_view args_json);
  ~CommandArgs();

  // Each throws ArgumentError.
  std::string text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  SyncSettings sync_settings(std::string_view key) const;

 private:
  template <class Read>
  auto read_with(std::string_view key, Read read) const;

  struct Parsed;
  std::string command_;
  std::unique_ptr<Parsed> parsed_;
};

}  // namespace uvo
