// Building blocks of the strict record readers: a record is read from an object (keys in any
// order, matched exactly, unknown keys skipped, a known key given twice refused) or from an
// array of its values in declaration order. Every failure throws JsonReadError.
#pragma once

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_read_error.hpp"

namespace uvo::json_record {

// Parses `text` as one JSON document: valid UTF-8, only blanks, tabs, line feeds and carriage
// returns after the value, no byte-order mark, no object or array at level kJsonNestingLimit.
// An integer beyond 64 bits, or -0, is read as a floating-point number. The element lives as
// long as `parser`.
simdjson::dom::element parse_document(simdjson::dom::parser& parser, std::string_view text);

[[noreturn]] void fail_type(const simdjson::dom::element& value, std::string_view expected);
[[noreturn]] void fail_duplicate(std::string_view key);
[[noreturn]] void fail_missing(std::string_view key);
[[noreturn]] void fail_length(std::size_t length, std::string_view expected);

bool read_bool(const simdjson::dom::element& value);
std::string read_string(const simdjson::dom::element& value);
// Absent (not called) or null give nullopt.
std::optional<std::string> read_optional_string(const simdjson::dom::element& value);
// A whole number without sign, fraction or exponent that fits in 64 bits.
std::uint64_t read_u64(const simdjson::dom::element& value);
// Any JSON number, integers included.
double read_f64(const simdjson::dom::element& value);

// Index of `key` in `names`, or nullopt.
template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names,
                                    std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == key) return i;
  }
  return std::nullopt;
}

// Remembers which fields of one record an object gave, to refuse a repeated key.
template <std::size_t N>
class SeenFields {
 public:
  explicit SeenFields(const std::array<std::string_view, N>& names) : names_(names) {}
  void mark(std::size_t index) {
    if (seen_[index]) fail_duplicate(names_[index]);
    seen_[index] = true;
  }
  void require(std::size_t index) const {
    if (!seen_[index]) fail_missing(names_[index]);
  }

 private:
  const std::array<std::string_view, N>& names_;
  std::array<bool, N> seen_{};
};

// What a record reader needs to know of the record: its field names in declaration order, its
// name for type errors ("struct X"), which fields an object must hold, and how short the array
// form may be (missing trailing values keep the record's defaults; at most N values).
template <std::size_t N>
struct RecordShape {
  const std::array<std::string_view, N>& fields;
  std::string_view name;
  std::array<bool, N> required;
  std::size_t min_array_length;
};

// The object form: keys in any order, unknown keys skipped, a known key given twice refused.
// `read_field(record, index, value)` reads one field.
template <class Record, std::size_t N, class ReadField>
Record read_record_object(const simdjson::dom::object& object, const RecordShape<N>& shape,
                          ReadField read_field) {
  Record record{};
  SeenFields<N> seen(shape.fields);
  for (const auto member : object) {
    const auto index = index_of(shape.fields, member.key);
    if (!index) continue;
    seen.mark(*index);
    read_field(record, *index, member.value);
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (shape.required[i]) seen.require(i);
  }
  return record;
}

// The array form: the values in declaration order.
template <class Record, std::size_t N, class ReadField>
Record read_record_array(const simdjson::dom::array& array, const RecordShape<N>& shape,
                         ReadField read_field) {
  const std::size_t length = array.size();
  if (length < shape.min_array_length || length > N) {
    fail_length(length, std::string(shape.name) + " with " + std::to_string(N) + " elements");
  }
  Record record{};
  std::size_t index = 0;
  for (const auto element : array) read_field(record, index++, element);
  return record;
}

// Either form; any other kind of value fails with the expectation `shape.name`.
template <class Record, std::size_t N, class ReadField>
Record read_record(const simdjson::dom::element& value, const RecordShape<N>& shape,
                   ReadField read_field) {
  simdjson::dom::object object;
  if (value.get(object) == simdjson::SUCCESS)
    return read_record_object<Record>(object, shape, read_field);
  simdjson::dom::array array;
  if (value.get(array) == simdjson::SUCCESS)
    return read_record_array<Record>(array, shape, read_field);
  fail_type(value, shape.name);
}

// A JSON array read element by element with `read_element`; any other value fails with the
// expectation "a sequence".
template <class Item, class ReadElement>
std::vector<Item> read_list(const simdjson::dom::element& value, ReadElement read_element) {
  simdjson::dom::array array;
  if (value.get(array) != simdjson::SUCCESS) fail_type(value, "a sequence");
  std::vector<Item> items;
  items.reserve(array.size());
  for (const auto element : array) items.push_back(read_element(element));
  return items;
}

}  // namespace uvo::json_record
