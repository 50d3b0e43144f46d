#include "transcripts/transcript_line.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/json_unicode_escape.hpp"
#include "transcripts/transcript_line_direct.hpp"
#include "transcripts/transcript_line_rules.hpp"

namespace uvo {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Lines above this size grow the parser; it is given back afterwards so that one huge line does
// not pin its buffers for the rest of the run.
constexpr std::size_t kKeptParserCapacity = 4 << 20;

simdjson::dom::object as_object(element value) {
  return value.get_object().value_unsafe();
}
simdjson::dom::array as_array(element value) {
  return value.get_array().value_unsafe();
}

bool tree_text(element value, std::optional<std::string_view>& out) {
  switch (value.type()) {
    case element_type::NULL_VALUE:
      out.reset();
      return true;
    case element_type::STRING:
      out = value.get_string().value_unsafe();
      return true;
    default:
      return false;
  }
}

bool tree_counter(element value, std::uint64_t& out) {
  switch (value.type()) {
    case element_type::UINT64:
      out = value.get_uint64().value_unsafe();
      return true;
    case element_type::INT64: {
      const std::int64_t number = value.get_int64().value_unsafe();
      if (number < 0) return false;
      out = static_cast<std::uint64_t>(number);
      return true;
    }
    default:
      return false;
  }
}

bool tree_within_nesting_limit(element value, int level) {
  switch (value.type()) {
    case element_type::ARRAY:
      if (level >= kJsonlNestingLimit) return false;
      for (element child : as_array(value)) {
        if (!tree_within_nesting_limit(child, level + 1)) return false;
      }
      return true;
    case element_type::OBJECT:
      if (level >= kJsonlNestingLimit) return false;
      for (auto field : as_object(value)) {
        if (!tree_within_nesting_limit(field.value, level + 1)) return false;
      }
      return true;
    default:
      return true;
  }
}

bool tree_usage(element value, std::optional<JsonlTokenUsage>& out) {
  JsonlTokenUsage usage;
  switch (value.type()) {
    case element_type::NULL_VALUE:
      out.reset();
      return true;
    case element_type::ARRAY: {
      std::size_t index = 0;
      for (element item : as_array(value)) {
        if (index == 4 || !tree_counter(item, usage_counter(usage, index))) return false;
        ++index;
      }
      break;
    }
    case element_type::OBJECT: {
      unsigned seen = 0;
      for (auto field : as_object(value)) {
        for (unsigned i = 0; i < 4; ++i) {
          if (field.key != kJsonlUsageNames[i]) continue;
          if ((seen & (1u << i)) || !tree_counter(field.value, usage_counter(usage, i)))
            return false;
          seen |= 1u << i;
          break;
        }
      }
      break;
    }
    default:
      return false;
  }
  out = usage;
  return true;
}

// The last member named `name`, as a generic JSON object keeps it.
std::optional<element> last_member(element object, std::string_view name) {
  std::optional<element> found;
  for (auto field : as_object(object)) {
    if (field.key == name) found = field.value;
  }
  return found;
}

bool tree_content(element value, std::optional<JsonlContent>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (!tree_within_nesting_limit(value, 3)) return false;
  JsonlContent content;
  if (value.is_string()) content.prompt = value.get_string().value_unsafe();
  if (value.is_array()) {
    for (element item : as_array(value)) {
      if (!item.is_object()) continue;
      const std::optional<element> text = last_member(item, "text");
      if (!content.prompt && text && text->is_string())
        content.prompt = text->get_string().value_unsafe();
      const std::optional<element> type = last_member(item, "type");
      if (type && type->is_string() && type->get_string().value_unsafe() == "tool_use")
        ++content.tool_uses;
    }
  }
  out = content;
  return true;
}

bool tree_message(element value, std::optional<JsonlMessage>& out) {
  JsonlMessage message;
  switch (value.type()) {
    case element_type::NULL_VALUE:
      out.reset();
      return true;
    case element_type::ARRAY: {
      auto items = as_array(value);
      if (items.size() != 3) return false;
      auto it = items.begin();
      if (!tree_text(*it, message.model) || !tree_content(*++it, message.content) ||
          !tree_usage(*++it, message.usage)) {
        return false;
      }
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
          ok = tree_text(field.value, message.model);
        } else if (key == "content") {
          bit = 2;
          ok = tree_content(field.value, message.content);
        } else if (key == "usage") {
          bit = 4;
          ok = tree_usage(field.value, message.usage);
        } else {
          continue;
        }
        if ((seen & bit) || !ok) return false;
        seen |= bit;
      }
      break;
    }
    default:
      return false;
  }
  out = std::move(message);
  return true;
}

bool tree_member(std::size_t index, element value, JsonlLine& line) {
  switch (index) {
    case 0:
      if (!value.is_string()) return false;
      line.type = value.get_string().value_unsafe();
      return true;
    case 1:
      return tree_text(value, line.timestamp);
    case 2:
      return tree_text(value, line.request_id);
    case 3:
      return tree_message(value, line.message);
    case 4:
      return tree_text(value, line.cwd);
    case 5:
      return tree_text(value, line.git_branch);
    default:
      return false;
  }
}

bool tree_line(element root, JsonlLine& line) {
  if (root.is_array()) {
    auto items = as_array(root);
    if (items.size() != 6) return false;
    std::size_t index = 0;
    for (element item : items) {
      if (!tree_member(index++, item, line)) return false;
    }
    return true;
  }
  if (!root.is_object()) return false;
  unsigned seen = 0;
  for (auto field : as_object(root)) {
    const std::size_t index = jsonl_member_index(field.key);
    if (index == 6) continue;
    if ((seen & (1u << index)) || !tree_member(index, field.value, line)) return false;
    seen |= 1u << index;
  }
  return (seen & 1) != 0;
}

// True for a number the tree parser refuses: an integer beyond 64 bits, a float beyond a double.
bool beyond_tree_range(std::string_view number) {
  if (number.find_first_of(".eE") == std::string_view::npos) {
    const bool negative = number[0] == '-';
    const std::string_view digits = number.substr(negative ? 1 : 0);
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
  }
  return std::isinf(std::strtod(std::string(number).c_str(), nullptr));
}

// `text` with each number the tree parser refuses written as -1 and blanks: as unreadable as
// a counter, as good as any number elsewhere.
std::string with_numbers_in_tree_range(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size();) {
    const char c = out[i];
    if (c == '"') {
      for (++i; i < out.size() && out[i] != '"'; i += out[i] == '\\' ? 2 : 1) {
      }
      ++i;
      continue;
    }
    if (c != '-' && !is_json_digit(c)) {
      ++i;
      continue;
    }
    const std::size_t length = json_number_length(std::string_view(out).substr(i));
    if (length == 0) {
      ++i;
      continue;
    }
    if (beyond_tree_range(std::string_view(out).substr(i, length))) {
      out.replace(i, length, "-1" + std::string(length - 2, ' '));
    }
    i += length;
  }
  return out;
}

bool starts_with_byte_order_mark(std::string_view text) {
  // Not white space; newer parsers would skip it silently.
  return text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0;
}

}  // namespace

static_assert(JsonlLineReader::kPadding >= simdjson::SIMDJSON_PADDING);

struct JsonlLineReader::Parsers {
  JsonlDirectReader direct;
  // The general reading builds the whole line's tree, about ten times the line's size for a line
  // of small values, and needs a second parser sized to the line for a deep one; only tests use
  // it. The library chooses the parsing kernel for this processor's instruction sets at run time.
  simdjson::dom::parser tree;
  // Grown for one line nested deeper than `tree` follows, and dropped before the next line.
  std::unique_ptr<simdjson::dom::parser> deep_tree;
  std::string padded_copy;

  std::string_view padded(std::string_view text, bool is_padded);
  std::optional<JsonlLine> read_general(std::string_view text);
};

JsonlLineReader::JsonlLineReader() : parsers_(std::make_unique<Parsers>()) {}
JsonlLineReader::~JsonlLineReader() = default;

std::string_view JsonlLineReader::Parsers::padded(std::string_view text, bool is_padded) {
  if (is_padded) return text;
  padded_copy.assign(text);
  padded_copy.append(kPadding, ' ');
  return std::string_view(padded_copy.data(), text.size());
}

std::optional<JsonlLine> JsonlLineReader::read(std::string_view text, bool padded) {
  if (starts_with_byte_order_mark(text)) return std::nullopt;
  JsonlLine line;
  if (!parsers_->direct.read(parsers_->padded(text, padded), line)) return std::nullopt;
  return line;
}

std::optional<JsonlLine> JsonlLineReader::read_general(std::string_view text, bool padded) {
  if (starts_with_byte_order_mark(text)) return std::nullopt;
  return parsers_->read_general(parsers_->padded(text, padded));
}

// Each retry below happens at most once: a deeper parser for a line deeper than the default
// depth, and a copy with the numbers the parser refuses written in its range. The parser refuses
// a lone surrogate escape too, so those are written as the U+FFFD they read as beforehand.
std::optional<JsonlLine> JsonlLineReader::Parsers::read_general(std::string_view text) {
  deep_tree.reset();
  if (tree.capacity() > kKeptParserCapacity && text.size() <= kKeptParserCapacity)
    tree = simdjson::dom::parser();
  simdjson::dom::parser* parser = &tree;
  std::string_view input = text;
  std::string readable;  // the parser keeps its own copies of the texts it read
  auto read_from = [&](std::string&& copy) {
    readable = std::move(copy);
    readable.append(kPadding, ' ');
    input = std::string_view(readable.data(), text.size());
  };
  if (std::optional<std::string> replaced = json_unicode::with_lone_surrogates_replaced(text))
    read_from(std::move(*replaced));
  bool numbers_rewritten = false;
  for (;;) {
    auto result = parser->parse(input.data(), input.size(), false);
    if (result.error() == simdjson::DEPTH_ERROR && !deep_tree) {
      // Each level takes at least one byte, so the line's length bounds its depth.
      deep_tree = std::make_unique<simdjson::dom::parser>();
      if (deep_tree->allocate(text.size(),
                              std::max<std::size_t>(text.size(), simdjson::DEFAULT_MAX_DEPTH)) !=
          simdjson::SUCCESS) {
        return std::nullopt;
      }
      parser = deep_tree.get();
      continue;
    }
    if (result.error() == simdjson::NUMBER_ERROR && !numbers_rewritten) {
      numbers_rewritten = true;
      read_from(with_numbers_in_tree_range(input));
      continue;
    }
    if (result.error()) return std::nullopt;
    JsonlLine line;
    if (!tree_line(result.value_unsafe(), line)) return std::nullopt;
    return line;
  }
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
  return message->content->prompt;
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
  if (!message || !message->content) return 0;
  return message->content->tool_uses;
}

}  // namespace uvo
