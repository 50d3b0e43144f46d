// The answer of a page command: a compact JSON value on success, or the plain error text
// that reaches the page as the rejection of its call.
#pragma once

#include <string>
#include <utility>

namespace uvo {

class CommandResult {
 public:
  static CommandResult value(std::string compact_json) { return {true, std::move(compact_json)}; }
  static CommandResult null() { return {true, "null"}; }
  static CommandResult error(std::string text) { return {false, std::move(text)}; }

  bool ok() const { return ok_; }
  // The compact JSON text when ok(), else the error text.
  const std::string& text() const { return text_; }
  // The text itself, moved out: a reply can run to many megabytes.
  std::string take_text() && { return std::move(text_); }

 private:
  CommandResult(bool ok, std::string text) : ok_(ok), text_(std::move(text)) {}
  bool ok_;
  std::string text_;
};

}  // namespace uvo
