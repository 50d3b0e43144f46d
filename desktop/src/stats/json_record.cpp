/*
 * Reads typed values from simdjson DOM elements and reports each kind of failure by throwing
 * JsonReadError. Errors read "invalid type", "duplicate field", "missing field" or "invalid
 * length". Type errors name both the found value and the expected type. Callers parse with
 * parse_document first and then pull each field through the read functions.
 */
#include "stats/json_record.hpp"

#include <charconv>
#include <cmath>

#include "common/json_out.hpp"

namespace uvo::json_record {
namespace {

// Uses to_chars' shortest form, adding ".0" when the text has no '.', 'e' or 'n'. So 3.0 gives
// "3.0", while 1e20 and the texts of nan and inf stay unchanged.
std::string format_double(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

// How a value shows up in a type error: its kind and, for scalars, the value itself.
std::string describe(const simdjson::dom::element& value) {
  using simdjson::dom::element_type;
  // Scalars are quoted with their value, while arrays and objects are named only by kind.
  switch (value.type()) {
    case element_type::NULL_VALUE:
      return "null";
    case element_type::BOOL:
      return std::string("boolean `") + (value.get_bool().value() ? "true" : "false") + "`";
    case element_type::INT64:
      return "integer `" + std::to_string(value.get_int64().value()) + "`";
    case element_type::UINT64:
      return "integer `" + std::to_string(value.get_uint64().value()) + "`";
    case element_type::DOUBLE:
      return "floating point `" + format_double(value.get_double().value()) + "`";
    case element_type::STRING: {
      std::string text = "string ";
      append_json_string(text, value.get_string().value());
      return text;
    }
    case element_type::ARRAY:
      return "sequence";
    case element_type::OBJECT:
      return "map";
  }
  // Reached only for a type the switch does not list.
  return "value";
}

}  // namespace

simdjson::dom::element parse_document(simdjson::dom::parser& parser, std::string_view text) {
  // simdjson refuses a byte-order mark and anything but JSON white space after the value.
  auto parsed = parser.parse(text.data(), text.size(), true);
  // The parser's own error message becomes the text of the thrown error.
  if (parsed.error()) throw JsonReadError(simdjson::error_message(parsed.error()));
  return parsed.value_unsafe();
}

void fail_type(const simdjson::dom::element& value, std::string_view expected) {
  // For example, a number where a string is read gives "invalid type: integer `5`, expected a
  // string".
  throw JsonReadError("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

void fail_duplicate(std::string_view key) {
  throw JsonReadError("duplicate field `" + std::string(key) + "`");
}

void fail_missing(std::string_view key) {
  throw JsonReadError("missing field `" + std::string(key) + "`");
}

void fail_length(std::size_t length, std::string_view expected) {
  throw JsonReadError("invalid length " + std::to_string(length) + ", expected " +
                      std::string(expected));
}

bool read_bool(const simdjson::dom::element& value) {
  if (!value.is_bool()) fail_type(value, "a boolean");
  return value.get_bool().value_unsafe();
}

std::string read_string(const simdjson::dom::element& value) {
  if (!value.is_string()) fail_type(value, "a string");
  return std::string(value.get_string().value_unsafe());
}

std::optional<std::string> read_optional_string(const simdjson::dom::element& value) {
  // Null maps to no value, and any other non-string still fails as a type error.
  if (value.is_null()) return std::nullopt;
  return read_string(value);
}

// Accepts any non-negative integer. A negative one such as -1, or any floating value, fails with
// "expected u64".
std::uint64_t read_u64(const simdjson::dom::element& value) {
  using simdjson::dom::element_type;
  if (value.type() == element_type::UINT64) return value.get_uint64().value_unsafe();
  if (value.type() == element_type::INT64 && value.get_int64().value_unsafe() >= 0) {
    return static_cast<std::uint64_t>(value.get_int64().value_unsafe());
  }
  // fail_type always throws, so no value is returned past this point.
  fail_type(value, "u64");
}

// Integers of either sign are widened to double, so 7 reads as 7.0. Only non-numbers fail.
double read_f64(const simdjson::dom::element& value) {
  using simdjson::dom::element_type;
  switch (value.type()) {
    case element_type::DOUBLE:
      return value.get_double().value_unsafe();
    case element_type::INT64:
      return static_cast<double>(value.get_int64().value_unsafe());
    case element_type::UINT64:
      return static_cast<double>(value.get_uint64().value_unsafe());
    default:
      fail_type(value, "f64");
  }
}

}  // namespace uvo::json_record
