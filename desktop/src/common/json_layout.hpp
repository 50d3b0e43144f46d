// Writing JSON in the program's two layouts: compact (no blanks) and the files' pretty form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_out.hpp"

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
    append_json_string(out_, name);
    out_.append(pretty_ ? ": " : ":");
  }
  // A member with a counter, a text, or a text or null as its value.
  void member(std::string_view name, std::uint64_t value) {
    key(name);
    append_json_u64(out_, value);
  }
  void member(std::string_view name, const std::string& value) {
    key(name);
    append_json_string(out_, value);
  }
  void member(std::string_view name, const std::optional<std::string>& value) {
    key(name);
    append_json_optional_string(out_, value);
  }
  // An array of `items`, each written by `write_item(item)`.
  template <class Items, class WriteItem>
  void list(const Items& items, WriteItem write_item) {
    open('[');
    for (const auto& item : items) {
      next();
      write_item(item);
    }
    close(']', items.empty());
  }
  // An object of the text-keyed `map` in its own order, each value written by
  // `write_value(value)`.
  template <class Map, class WriteValue>
  void map(const Map& map, WriteValue write_value) {
    open('{');
    for (const auto& [name, value] : map) {
      key(name);
      write_value(value);
    }
    close('}', map.empty());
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
