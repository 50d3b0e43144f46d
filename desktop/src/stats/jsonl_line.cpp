#include "stats/jsonl_line.hpp"

#include <cstring>
#include <string>

namespace uvo {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// An object or array at this level fails the line (the line itself is level 1). Only the members
// that are read are held to it; skipped members may nest as deep as they like.
constexpr int kNestingLimit = 128;

// Lines above this size grow the parser; it is given back afterwards so that one huge line does
// not pin its buffers for the rest of the run.
constexpr std::size_t kKeptParserCapacity = 4 << 20;

// Containers by value: a range over the library's temporary result would dangle.
simdjson::dom::object as_object(element value) { return value.get_object().value_unsafe(); }
simdjson::dom::array as_array(element value) { return value.get_array().value_unsafe(); }

bool read_optional_text(element value, std::optional<std::string_view>& out) {
  switch (value.type()) {
    case element_type::NULL_VALUE: out.reset(); return true;
    case element_type::STRING: out = value.get_string().value_unsafe(); return true;
    default: return false;
  }
}

bool read_counter(element value, std::uint64_t& out) {
  switch (value.type()) {
    case element_type::UINT64: out = value.get_uint64().value_unsafe(); return true;
    case element_type::INT64: {
      const std::int64_t number = value.get_int64().value_unsafe();
      if (number < 0) return false;
      out = static_cast<std::uint64_t>(number);
      return true;
    }
    default: return false;
  }
}

// Checks that no container inside `value`, which sits at `level`, reaches the nesting limit.
bool within_nesting_limit(element value, int level) {
  switch (value.type()) {
    case element_type::ARRAY:
      if (level >= kNestingLimit) return false;
      for (element child : as_array(value)) {
        if (!within_nesting_limit(child, level + 1)) return false;
      }
      return true;
    case element_type::OBJECT:
      if (level >= kNestingLimit) return false;
      for (auto field : as_object(value)) {
        if (!within_nesting_limit(field.value, level + 1)) return false;
      }
      return true;
    default: return true;
  }
}

bool read_usage(element value, std::optional<JsonlTokenUsage>& out) {
  JsonlTokenUsage usage;
  std::uint64_t* const counters[] = {&usage.input_tokens, &usage.output_tokens,
                                     &usage.cache_read_input_tokens,
                                     &usage.cache_creation_input_tokens};
  switch (value.type()) {
    case element_type::NULL_VALUE: out.reset(); return true;
    case element_type::ARRAY: {
      std::size_t index = 0;
      for (element item : as_array(value)) {
        if (index == 4 || !read_counter(item, *counters[index])) return false;
        ++index;
      }
      break;
    }
    case element_type::OBJECT: {
      static constexpr std::string_view kNames[] = {"input_tokens", "output_tokens",
                                                    "cache_read_input_tokens",
                                                    "cache_creation_input_tokens"};
      unsigned seen = 0;
      for (auto field : as_object(value)) {
        for (unsigned i = 0; i < 4; ++i) {
          if (field.key != kNames[i]) continue;
          if (seen & (1u << i)) return false;
          seen |= 1u << i;
          if (!read_counter(field.value, *counters[i])) return false;
          break;
        }
      }
      break;
    }
    default: return false;
  }
  out = usage;
  return true;
}

bool read_content(element value, std::optional<element>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  // The message sits at level 2, so its content at level 3.
  if (!within_nesting_limit(value, 3)) return false;
  out = value;
  return true;
}

bool read_message(element value, std::optional<JsonlMessage>& out) {
  JsonlMessage message;
  switch (value.type()) {
    case element_type::NULL_VALUE: out.reset(); return true;
    case element_type::ARRAY: {
      auto items = as_array(value);
      if (items.size() != 3) return false;
      auto it = items.begin();
      if (!read_optional_text(*it, message.model)) return false;
      ++it;
      if (!read_content(*it, message.content)) return false;
      ++it;
      if (!read_usage(*it, message.usage)) return false;
      break;
    }
    case element_type::OBJECT: {
      unsigned seen = 0;
      for (auto field : as_object(value)) {
        const std::string_view key = field.key;
        unsigned bit;
        bool ok;
        if (key == "model") {
          bit = 1;
          ok = read_optional_text(field.value, message.model);
        } else if (key == "content") {
          bit = 2;
          ok = read_content(field.value, message.content);
        } else if (key == "usage") {
          bit = 4;
          ok = read_usage(field.value, message.usage);
        } else {
          continue;
        }
        if ((seen & bit) || !ok) return false;
        seen |= bit;
      }
      break;
    }
    default: return false;
  }
  out = std::move(message);
  return true;
}

bool read_type(element value, std::string_view& out) {
  if (!value.is_string()) return false;
  out = value.get_string().value_unsafe();
  return true;
}

bool read_line(element root, JsonlLine& line) {
  switch (root.type()) {
    case element_type::ARRAY: {
      auto items = as_array(root);
      if (items.size() != 6) return false;
      auto it = items.begin();
      if (!read_type(*it, line.type)) return false;
      if (!read_optional_text(*++it, line.timestamp)) return false;
      if (!read_optional_text(*++it, line.request_id)) return false;
      if (!read_message(*++it, line.message)) return false;
      if (!read_optional_text(*++it, line.cwd)) return false;
      return read_optional_text(*++it, line.git_branch);
    }
    case element_type::OBJECT: {
      unsigned seen = 0;
      for (auto field : as_object(root)) {
        const std::string_view key = field.key;
        unsigned bit;
        bool ok;
        // Most keys of a real line are skipped; the length test sends them away early.
        switch (key.size()) {
          case 3:
            if (key != "cwd") continue;
            bit = 16;
            ok = read_optional_text(field.value, line.cwd);
            break;
          case 4:
            if (key != "type") continue;
            bit = 1;
            ok = read_type(field.value, line.type);
            break;
          case 7:
            if (key != "message") continue;
            bit = 8;
            ok = read_message(field.value, line.message);
            break;
          case 9:
            if (key == "timestamp") {
              bit = 2;
              ok = read_optional_text(field.value, line.timestamp);
            } else if (key == "requestId") {
              bit = 4;
              ok = read_optional_text(field.value, line.request_id);
            } else if (key == "gitBranch") {
              bit = 32;
              ok = read_optional_text(field.value, line.git_branch);
            } else {
              continue;
            }
            break;
          default: continue;
        }
        if ((seen & bit) || !ok) return false;
        seen |= bit;
      }
      return (seen & 1) != 0;
    }
    default: return false;
  }
}

// The last member named `name` of an object element, as the content's generic JSON value keeps it.
std::optional<element> last_member(element object, std::string_view name) {
  std::optional<element> found;
  for (auto field : as_object(object)) {
    if (field.key == name) found = field.value;
  }
  return found;
}

}  // namespace

JsonlLineReader::JsonlLineReader() = default;
JsonlLineReader::~JsonlLineReader() = default;

std::optional<JsonlLine> JsonlLineReader::read(std::string_view text, bool padded) {
  // A byte-order mark is not white space; newer parsers would skip it silently.
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) return std::nullopt;
  deep_parser_.reset();
  if (parser_.capacity() > kKeptParserCapacity && text.size() <= kKeptParserCapacity) {
    parser_ = simdjson::dom::parser();
  }
  auto result = parser_.parse(text.data(), text.size(), !padded);
  if (result.error() == simdjson::DEPTH_ERROR) {
    // Each level takes at least one byte, so the line's length bounds its depth.
    deep_parser_ = std::make_unique<simdjson::dom::parser>();
    if (deep_parser_->allocate(text.size(), text.size()) != simdjson::SUCCESS) return std::nullopt;
    result = deep_parser_->parse(text.data(), text.size(), !padded);
  }
  if (result.error()) return std::nullopt;
  JsonlLine line;
  if (!read_line(result.value_unsafe(), line)) return std::nullopt;
  return line;
}

std::optional<JsonlLine> JsonlLine::deserialize(std::string_view text) {
  thread_local JsonlLineReader reader;
  return reader.read(text);
}

std::optional<UtcDateTime> JsonlLine::parsed_time() const {
  if (!timestamp) return std::nullopt;
  return parse_rfc3339(*timestamp);
}

std::optional<std::string_view> JsonlLine::first_prompt() const {
  if (!message || !message->content) return std::nullopt;
  const element content = *message->content;
  if (content.is_string()) return content.get_string().value_unsafe();
  if (!content.is_array()) return std::nullopt;
  for (element item : as_array(content)) {
    if (!item.is_object()) continue;
    const std::optional<element> text = last_member(item, "text");
    if (text && text->is_string()) return text->get_string().value_unsafe();
  }
  return std::nullopt;
}

std::string_view JsonlLine::model() const {
  if (!message || !message->model) return {};
  return *message->model;
}

std::optional<JsonlTokenUsage> JsonlLine::usage() const {
  if (!message) return std::nullopt;
  return message->usage;
}

std::uint64_t JsonlLine::tool_use_count() const {
  if (!message || !message->content || !message->content->is_array()) return 0;
  std::uint64_t count = 0;
  for (element item : as_array(*message->content)) {
    if (!item.is_object()) continue;
    const std::optional<element> type = last_member(item, "type");
    if (type && type->is_string() && type->get_string().value_unsafe() == "tool_use") ++count;
  }
  return count;
}

}  // namespace uvo
