// The program's one way to report a failure that a caller may hand on (to a log line or, through
// CommandResult, to the page): either success, with a value or without, or a readable text.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace uvo {

// nullopt on success, else the failure's text.
using MaybeError = std::optional<std::string>;

// A value, or the failure's text.
template <class T>
class Result {
 public:
  static Result ok(T value) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result err(std::string text) { return Result(std::in_place_index<1>, std::move(text)); }

  bool is_ok() const { return state_.index() == 0; }
  explicit operator bool() const { return is_ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const std::string& error() const { return std::get<1>(state_); }

 private:
  template <std::size_t I, class V>
  Result(std::in_place_index_t<I> index, V&& v) : state_(index, std::forward<V>(v)) {}
  std::variant<T, std::string> state_;
};

}  // namespace uvo
