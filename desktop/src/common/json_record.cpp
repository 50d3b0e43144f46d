#include "common/json_record.hpp"

#include <charconv>
#include <cmath>

#include "common/json_out.hpp"
#include "common/json_unicode_escape.hpp"
#include "common/json_value.hpp"
#include "common/text_excerpt.hpp"

namespace uvo::json_record {
namespace {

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
      append_json_string(text, text_excerpt(value.get_string().value()));
      return text;
    }
    case element_type::ARRAY:
      return "sequence";
    case element_type::OBJECT:
      return "map";
  }
  return "value";
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether the integer token with these digits (no sign, no leading zero) needs the float form:
// -0, or a magnitude beyond what the document reader holds (2^64 - 1 unsigned, 2^63 negative).
bool needs_float_form(bool negative, std::string_view digits) {
  if (negative && digits == "0") return true;
  const std::string_view largest = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != largest.size()) return digits.size() > largest.size();
  return digits > largest;
}

// What the document reader needs done before it reads `text`, in one pass over the tokens:
// - the nesting limit of every JSON read from outside, counted exactly (an object or array at
//   level kJsonNestingLimit throws);
// - the reader keeps an integer only within 64 bits (it refuses the whole document otherwise)
//   and reads -0 as a plain 0. Such integer tokens are rewritten with ".0", so a whole number
//   like 18446744073709552000 reads as the double it denotes and -0 as a float, which no
//   unsigned field takes.
// Gives the rewritten text, or nullopt when no token needed it. Strings are passed over;
// malformed text is left for the reader to refuse.
std::optional<std::string> prepare_for_reader(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  int level = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c == '[' || c == '{') {
      if (++level >= kJsonNestingLimit) throw JsonReadError(std::string(kJsonTooDeepText));
    } else if (c == ']' || c == '}') {
      if (level > 0) --level;
    }
    if (c != '-' && !is_digit(c)) {
      ++i;
      continue;
    }
    const bool negative = c == '-';
    const std::size_t digits_start = negative ? i + 1 : i;
    i = digits_start;
    while (i < text.size() && is_digit(text[i])) ++i;
    const std::string_view digits = text.substr(digits_start, i - digits_start);
    const bool integer = i == text.size() || (text[i] != '.' && text[i] != 'e' && text[i] != 'E');
    if (integer && !digits.empty() && (digits == "0" || digits[0] != '0') &&
        needs_float_form(negative, digits)) {
      if (!out) out.emplace();
      out->append(text.substr(copied, i - copied)).append(".0");
      copied = i;
    }
    while (i < text.size() && (is_digit(text[i]) || text[i] == '.' || text[i] == 'e' ||
                               text[i] == 'E' || text[i] == '+' || text[i] == '-')) {
      ++i;
    }
  }
  if (out) out->append(text.substr(copied));
  return out;
}

}  // namespace

simdjson::dom::element parse_document(simdjson::dom::parser& parser, std::string_view text) {
  // The reader refuses a whole document over one lone surrogate escape.
  const std::optional<std::string> replaced = json_unicode::with_lone_surrogates_replaced(text);
  if (replaced) text = *replaced;
  const std::optional<std::string> rewritten = prepare_for_reader(text);
  if (rewritten) text = *rewritten;
  // simdjson refuses a byte-order mark and anything but JSON white space after the value.
  auto parsed = parser.parse(text.data(), text.size(), true);
  if (parsed.error()) throw JsonReadError(simdjson::error_message(parsed.error()));
  return parsed.value_unsafe();
}

void fail_type(const simdjson::dom::element& value, std::string_view expected) {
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
  if (value.is_null()) return std::nullopt;
  return read_string(value);
}

std::uint64_t read_u64(const simdjson::dom::element& value) {
  using simdjson::dom::element_type;
  if (value.type() == element_type::UINT64) return value.get_uint64().value_unsafe();
  if (value.type() == element_type::INT64 && value.get_int64().value_unsafe() >= 0) {
    return static_cast<std::uint64_t>(value.get_int64().value_unsafe());
  }
  fail_type(value, "u64");
}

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
