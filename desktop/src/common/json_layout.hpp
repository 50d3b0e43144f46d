// Writing JSON in the program's two layouts: compact (no blanks) and the files' pretty form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace uvo {

// One writer for both forms: the compact one has no blanks, the pretty one puts each member on
// its own line with two blanks of indent per level.
class JsonLayout {
 public:
  // `depth` is the nesting level the first bracket opens at (for a part of a larger text).
  JsonLayout(std::string& out, bool pretty, int depth = 0)
      : out_(out), pretty_(pretty), depth_(depth) {}

  void open(char bracket) {
    out_.push_back(bracket);
    ++depth_;
    first_ = true;
  }
  void close(char bracket, bool empty) {
    --depth_;
    if (!empty) newline();
    out_.push_back(bracket);
    first_ = false;
  }
  // Starts the next member or element: separator, line break and indent.
  void next() {
    if (!first_) out_.push_back(',');
    first_ = false;
    newline();
  }
  void key(std::string_view name) {
    next();
    out_.push_back('"');
    out_.append(name);
    out_.append(pretty_ ? "\": " : "\":");
  }
  std::string& out() { return out_; }

 private:
  void newline() {
    if (!pretty_) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }
  std::string& out_;
  bool pretty_;
  int depth_;
  bool first_ = true;
};

}  // namespace uvo
