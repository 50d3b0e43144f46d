#include "transcripts/transcript_line.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "transcripts/transcript_line_direct.hpp"
#include "transcripts/transcript_line_rules.hpp"
#include "transcripts/string_scan.hpp"

namespace uvo {
namespace {

namespace od = simdjson::ondemand;
using simdjson::dom::element;
using simdjson::dom::element_type;

// The streaming reader follows skipped members this deep, safely below its parser's own depth
// limit (which it does not check in release builds); deeper lines go to the tree reader.
constexpr int kStreamingDepth = 1000;
static_assert(kStreamingDepth + 8 < simdjson::DEFAULT_MAX_DEPTH);
// Lines above this size grow a parser; it is given back afterwards so that one huge line does
// not pin its buffers for the rest of the run.
constexpr std::size_t kKeptParserCapacity = 4 << 20;


// Checks the escapes of a string token ("..." followed by white space up to the next structural
// character) without unescaping it. The token lies inside a padded line.
bool string_escapes_valid(std::string_view token) {
  StringScan scan;
  return token.size() >= 2 && token[0] == '"' && scan_string(token.data() + 1, token.data() + token.size(), scan);
}

// ---- Streaming reading: one pass over the line, every value checked, none kept unless read ----

// A value of kind null that really reads as null (the kind alone is only a first look).
inline bool reads_as_null(od::value& value) {
  bool is_null = false;
  return !value.is_null().get(is_null) && is_null;
}

// The next member of an object and its key; false when the member cannot be read.
inline bool next_member(simdjson::simdjson_result<od::field> member, od::field& field,
                        std::string_view& key) {
  return !std::move(member).get(field) && !field.unescaped_key().get(key);
}

class StreamingLine {
 public:
  bool too_deep = false;

  // Checks any value completely. `level` is the nesting level a container here would have;
  // with `limited` a container at the nesting limit fails.
  bool skip(od::value value, int level, bool limited) {
    od::json_type type;
    if (value.type().get(type)) return false;
    switch (type) {
      case od::json_type::object:
      case od::json_type::array:
        if (limited && level >= kJsonlNestingLimit) return false;
        if (level >= kStreamingDepth) {
          too_deep = true;
          return false;
        }
        if (type == od::json_type::array) {
          od::array items;
          if (value.get_array().get(items)) return false;
          for (auto item : items) {
            od::value child;
            if (std::move(item).get(child) || !skip(child, level + 1, limited)) return false;
          }
        } else {
          od::object members;
          if (value.get_object().get(members)) return false;
          for (auto member : members) {
            od::field field;
            std::string_view key;
            if (!next_member(std::move(member), field, key)) return false;
            if (!skip(field.value(), level + 1, limited)) return false;
          }
        }
        return true;
      case od::json_type::string: {
        // The token is taken before the value is consumed; a value left unconsumed would be
        // stepped over without checking what separates it from the next one.
        const std::string_view token = value.raw_json_token();
        od::raw_json_string raw;
        return !value.get_raw_json_string().get(raw) && string_escapes_valid(token);
      }
      case od::json_type::number: {
        // Only the syntax counts; the value is left unconsumed, and the container reading on
        // checks what follows it.
        const std::string_view token = value.raw_json_token();
        const std::size_t length = json_number_length(token);
        return length > 0 && token.find_first_not_of(" \t\r\n", length) == std::string_view::npos;
      }
      case od::json_type::boolean: {
        bool flag;
        return !value.get_bool().get(flag);
      }
      case od::json_type::null: {
        return reads_as_null(value);
      }
    }
    return false;
  }

  bool read_text(od::value value, std::optional<std::string_view>& out) {
    od::json_type type;
    if (value.type().get(type)) return false;
    if (type == od::json_type::string) {
      std::string_view text;
      if (value.get_string().get(text)) return false;
      out = text;
      return true;
    }
    out.reset();
    return type == od::json_type::null && reads_as_null(value);
  }

  bool read_counter(od::value value, std::uint64_t& out) {
    od::json_type type;
    od::number number;
    if (value.type().get(type) || type != od::json_type::number || value.get_number().get(number)) return false;
    if (number.is_uint64()) {
      out = number.get_uint64();
      return true;
    }
    if (number.is_int64() && number.get_int64() >= 0) {
      out = static_cast<std::uint64_t>(number.get_int64());
      return true;
    }
    return false;
  }

  // "usage" sits at level 3.
  bool read_usage(od::value value, std::optional<JsonlTokenUsage>& out) {
    od::json_type type;
    if (value.type().get(type)) return false;
    JsonlTokenUsage usage;
    if (type == od::json_type::array) {
      od::array items;
      if (value.get_array().get(items)) return false;
      std::size_t index = 0;
      for (auto item : items) {
        od::value child;
        if (index == 4 || std::move(item).get(child) || !read_counter(child, usage_counter(usage, index))) return false;
        ++index;
      }
    } else if (type == od::json_type::object) {
      od::object members;
      if (value.get_object().get(members)) return false;
      unsigned seen = 0;
      for (auto member : members) {
        od::field field;
        std::string_view key;
        if (!next_member(std::move(member), field, key)) return false;
        std::size_t i = 0;
        while (i < 4 && key != kJsonlUsageNames[i]) ++i;
        if (i == 4) {
          if (!skip(field.value(), 4, false)) return false;
          continue;
        }
        if ((seen & (1u << i)) || !read_counter(field.value(), usage_counter(usage, i))) return false;
        seen |= 1u << i;
      }
    } else {
      out.reset();
      return type == od::json_type::null && reads_as_null(value);
    }
    out = usage;
    return true;
  }

  // One element of a list content (level 4): a text element gives its last "text", a tool use
  // is one whose last "type" is "tool_use".
  bool read_content_element(od::value value, JsonlContent& content) {
    od::json_type type;
    if (value.type().get(type)) return false;
    if (type != od::json_type::object) return skip(value, 4, true);
    od::object members;
    if (value.get_object().get(members)) return false;
    std::optional<std::string_view> text;
    bool tool_use = false;
    for (auto member : members) {
      od::field field;
      std::string_view key;
      if (!next_member(std::move(member), field, key)) return false;
      od::value child = field.value();
      od::json_type child_type;
      if (child.type().get(child_type)) return false;
      const bool is_string = child_type == od::json_type::string;
      if (key == "text") {
        text.reset();
        if (is_string && !content.prompt) {
          std::string_view value_text;
          if (child.get_string().get(value_text)) return false;
          text = value_text;
          continue;
        }
        if (is_string) text = std::string_view();  // a text element, though not the first
      } else if (key == "type") {
        tool_use = false;
        if (is_string) {
          std::string_view value_text;
          if (child.get_string().get(value_text)) return false;
          tool_use = value_text == "tool_use";
          continue;
        }
      }
      if (!skip(child, 5, true)) return false;
    }
    if (text && !content.prompt) content.prompt = text;
    if (tool_use) ++content.tool_uses;
    return true;
  }

  // "content" sits at level 3.
  bool read_content(od::value value, std::optional<JsonlContent>& out) {
    od::json_type type;
    if (value.type().get(type)) return false;
    JsonlContent content;
    if (type == od::json_type::null) {
      out.reset();
      return skip(value, 3, true);
    }
    if (type == od::json_type::string) {
      std::string_view text;
      if (value.get_string().get(text)) return false;
      content.prompt = text;
    } else if (type == od::json_type::array) {
      od::array items;
      if (value.get_array().get(items)) return false;
      for (auto item : items) {
        od::value child;
        if (std::move(item).get(child) || !read_content_element(child, content)) return false;
      }
    } else if (!skip(value, 3, true)) {
      return false;
    }
    out = content;
    return true;
  }

  // "message" sits at level 2.
  bool read_message(od::value value, std::optional<JsonlMessage>& out) {
    od::json_type type;
    if (value.type().get(type)) return false;
    JsonlMessage message;
    if (type == od::json_type::array) {
      od::array items;
      if (value.get_array().get(items)) return false;
      std::size_t index = 0;
      for (auto item : items) {
        od::value child;
        if (std::move(item).get(child)) return false;
        bool ok = false;
        switch (index++) {
          case 0: ok = read_text(child, message.model); break;
          case 1: ok = read_content(child, message.content); break;
          case 2: ok = read_usage(child, message.usage); break;
          default: break;
        }
        if (!ok) return false;
      }
      if (index != 3) return false;
    } else if (type == od::json_type::object) {
      od::object members;
      if (value.get_object().get(members)) return false;
      unsigned seen = 0;
      for (auto member : members) {
        od::field field;
        std::string_view key;
        if (!next_member(std::move(member), field, key)) return false;
        unsigned bit;
        bool ok;
        if (key == "model") {
          bit = 1;
          ok = read_text(field.value(), message.model);
        } else if (key == "content") {
          bit = 2;
          ok = read_content(field.value(), message.content);
        } else if (key == "usage") {
          bit = 4;
          ok = read_usage(field.value(), message.usage);
        } else {
          if (!skip(field.value(), 3, false)) return false;
          continue;
        }
        if ((seen & bit) || !ok) return false;
        seen |= bit;
      }
    } else {
      out.reset();
      return type == od::json_type::null && reads_as_null(value);
    }
    out = std::move(message);
    return true;
  }

  bool read_type(od::value value, std::string_view& out) {
    od::json_type type;
    return !value.type().get(type) && type == od::json_type::string && !value.get_string().get(out);
  }

  bool read_member(std::size_t index, od::value value, JsonlLine& line) {
    switch (index) {
      case 0: return read_type(value, line.type);
      case 1: return read_text(value, line.timestamp);
      case 2: return read_text(value, line.request_id);
      case 3: return read_message(value, line.message);
      case 4: return read_text(value, line.cwd);
      case 5: return read_text(value, line.git_branch);
      default: return false;
    }
  }

  bool read_line(od::document& document, JsonlLine& line) {
    od::json_type type;
    if (document.type().get(type)) return false;
    if (type == od::json_type::array) {
      od::array items;
      if (document.get_array().get(items)) return false;
      std::size_t index = 0;
      for (auto item : items) {
        od::value child;
        if (std::move(item).get(child) || !read_member(index++, child, line)) return false;
      }
      return index == 6;
    }
    if (type != od::json_type::object) return false;
    od::object members;
    if (document.get_object().get(members)) return false;
    unsigned seen = 0;
    for (auto member : members) {
      od::field field;
      std::string_view key;
      if (!next_member(std::move(member), field, key)) return false;
      const std::size_t index = jsonl_member_index(key);
      if (index == 6) {
        if (!skip(field.value(), 2, false)) return false;
        continue;
      }
      if ((seen & (1u << index)) || !read_member(index, field.value(), line)) return false;
      seen |= 1u << index;
    }
    return (seen & 1) != 0;
  }
};

// ---- Whole-tree reading ----

simdjson::dom::object as_object(element value) { return value.get_object().value_unsafe(); }
simdjson::dom::array as_array(element value) { return value.get_array().value_unsafe(); }

bool tree_text(element value, std::optional<std::string_view>& out) {
  switch (value.type()) {
    case element_type::NULL_VALUE: out.reset(); return true;
    case element_type::STRING: out = value.get_string().value_unsafe(); return true;
    default: return false;
  }
}

bool tree_counter(element value, std::uint64_t& out) {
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
    default: return true;
  }
}

bool tree_usage(element value, std::optional<JsonlTokenUsage>& out) {
  JsonlTokenUsage usage;
  switch (value.type()) {
    case element_type::NULL_VALUE: out.reset(); return true;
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
          if ((seen & (1u << i)) || !tree_counter(field.value, usage_counter(usage, i))) return false;
          seen |= 1u << i;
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
      if (!content.prompt && text && text->is_string()) content.prompt = text->get_string().value_unsafe();
      const std::optional<element> type = last_member(item, "type");
      if (type && type->is_string() && type->get_string().value_unsafe() == "tool_use") ++content.tool_uses;
    }
  }
  out = content;
  return true;
}

bool tree_message(element value, std::optional<JsonlMessage>& out) {
  JsonlMessage message;
  switch (value.type()) {
    case element_type::NULL_VALUE: out.reset(); return true;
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
    default: return false;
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
    case 1: return tree_text(value, line.timestamp);
    case 2: return tree_text(value, line.request_id);
    case 3: return tree_message(value, line.message);
    case 4: return tree_text(value, line.cwd);
    case 5: return tree_text(value, line.git_branch);
    default: return false;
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
  od::parser streaming;
  std::string padded_copy;
  std::unique_ptr<simdjson::dom::parser> tree;
  std::string in_tree_range;  // a deep line whose numbers the tree parser refused

  std::string_view padded(std::string_view text, bool is_padded);
  std::optional<JsonlLine> read_general(std::string_view text);

  std::optional<JsonlLine> read_streaming(std::string_view text, bool& too_deep) {
    if (streaming.capacity() > kKeptParserCapacity && text.size() <= kKeptParserCapacity) {
      streaming = od::parser();
    }
    od::document document;
    if (streaming.iterate(text.data(), text.size(), text.size() + kPadding).get(document)) return std::nullopt;
    StreamingLine reading;
    JsonlLine line;
    const bool ok = reading.read_line(document, line);
    too_deep = reading.too_deep;
    if (!ok) return std::nullopt;
    // Only white space may follow the value.
    const char* trailing = nullptr;
    if (!document.current_location().get(trailing)) return std::nullopt;
    return line;
  }

  std::optional<JsonlLine> read_as_tree(std::string_view text, bool padded) {
    // Each level takes at least one byte, so the line's length bounds its depth.
    tree = std::make_unique<simdjson::dom::parser>();
    if (tree->allocate(text.size(), std::max<std::size_t>(text.size(), simdjson::DEFAULT_MAX_DEPTH)) !=
        simdjson::SUCCESS) {
      return std::nullopt;
    }
    auto result = tree->parse(text.data(), text.size(), !padded);
    if (result.error() == simdjson::NUMBER_ERROR) {
      in_tree_range = with_numbers_in_tree_range(text);
      result = tree->parse(in_tree_range.data(), in_tree_range.size(), true);
    }
    if (result.error()) return std::nullopt;
    JsonlLine line;
    if (!tree_line(result.value_unsafe(), line)) return std::nullopt;
    return line;
  }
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
  text = parsers_->padded(text, padded);
  parsers_->tree.reset();  // a tree grown for one deep line is not kept
  JsonlLine line;
  switch (parsers_->direct.read(text, line)) {
    case DirectReading::read: return line;
    case DirectReading::failed: return std::nullopt;
    case DirectReading::undecided: break;
  }
  return parsers_->read_general(text);
}

std::optional<JsonlLine> JsonlLineReader::read_general(std::string_view text, bool padded) {
  if (starts_with_byte_order_mark(text)) return std::nullopt;
  return parsers_->read_general(parsers_->padded(text, padded));
}

std::optional<JsonlLine> JsonlLineReader::Parsers::read_general(std::string_view text) {
  tree.reset();
  bool too_deep = false;
  std::optional<JsonlLine> line = read_streaming(text, too_deep);
  if (!too_deep) return line;
  return read_as_tree(text, true);
}

std::optional<JsonlLine> JsonlLineReader::read_as_tree(std::string_view text, bool padded) {
  if (starts_with_byte_order_mark(text)) return std::nullopt;
  return parsers_->read_as_tree(text, padded);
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
