#include "stats/jsonl_line.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace uvo {
namespace {

namespace od = simdjson::ondemand;
using simdjson::dom::element;
using simdjson::dom::element_type;

// An object or array at this level fails the line (the line itself is level 1). Only the members
// that are read are held to it; skipped members may nest as deep as they like.
constexpr int kNestingLimit = 128;
// The streaming reader follows skipped members this deep, safely below its parser's own depth
// limit (which it does not check in release builds); deeper lines go to the tree reader.
constexpr int kStreamingDepth = 1000;
static_assert(kStreamingDepth + 8 < simdjson::DEFAULT_MAX_DEPTH);
// Lines above this size grow a parser; it is given back afterwards so that one huge line does
// not pin its buffers for the rest of the run.
constexpr std::size_t kKeptParserCapacity = 4 << 20;

constexpr std::string_view kUsageNames[] = {"input_tokens", "output_tokens", "cache_read_input_tokens",
                                            "cache_creation_input_tokens"};

std::uint64_t* usage_counter(JsonlTokenUsage& usage, std::size_t index) {
  std::uint64_t* const counters[] = {&usage.input_tokens, &usage.output_tokens,
                                     &usage.cache_read_input_tokens, &usage.cache_creation_input_tokens};
  return counters[index];
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

bool is_hex4(const char* p) { return is_hex(p[0]) && is_hex(p[1]) && is_hex(p[2]) && is_hex(p[3]); }

unsigned hex4(const char* p) {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return value;
}

// Checks a \u escape at `text[at]` (the backslash) and gives the offset just past it, or 0 when
// it is invalid. Surrogates must come as a high-low pair.
std::size_t after_unicode_escape(std::string_view text, std::size_t at) {
  if (text.size() - at < 6 || !is_hex4(text.data() + at + 2)) return 0;
  const unsigned unit = hex4(text.data() + at + 2);
  at += 6;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return 0;
  if (unit < 0xD800 || unit > 0xDBFF) return at;
  if (text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u' || !is_hex4(text.data() + at + 2)) return 0;
  const unsigned low = hex4(text.data() + at + 2);
  return low >= 0xDC00 && low <= 0xDFFF ? at + 6 : 0;
}

// What may follow a backslash: 1 a one-letter escape, 2 a \u escape, 0 nothing else.
constexpr auto kEscapeKinds = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (const unsigned char c : std::string_view("\"\\/bfnrt")) kinds[c] = 1;
  kinds['u'] = 2;
  return kinds;
}();

// Checks the backslash at `text[at]` and gives the offset just past its escape, or 0.
inline std::size_t after_escape(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return 0;
  const std::uint8_t kind = kEscapeKinds[static_cast<unsigned char>(text[at + 1])];
  if (kind == 1) [[likely]] return at + 2;
  return kind == 2 ? after_unicode_escape(text, at) : 0;
}

#ifdef __SSE2__
// One bit per byte of the 64 at `p`: the backslashes.
inline std::uint64_t backslash_mask(const char* p) {
  const __m128i backslash = _mm_set1_epi8('\\');
  auto part = [&](int i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, backslash))));
  };
  return part(0) | part(1) << 16 | part(2) << 32 | part(3) << 48;
}
#endif

// Checks the escapes of a string token ("..." followed by white space up to the next structural
// character) without unescaping it. The text itself was checked while the line was indexed.
// Transcripts escape densely (line breaks, quotation marks, backslashes of quoted code), so the
// text is taken 64 bytes at a time: the escaped bytes of a block are found together and only
// they are looked at; a run of backslashes reaching the block's end is followed one by one.
bool string_escapes_valid(std::string_view token) {
  const std::size_t close = token.rfind('"');
  if (token.size() < 2 || token[0] != '"' || close == 0) return false;
  const std::string_view text = token.substr(1, close - 1);
  std::size_t resume = 0;  // offsets below this are inside an escape already checked
  std::size_t block = 0;
#ifdef __SSE2__
  constexpr std::uint64_t kEvenBits = 0x5555555555555555ULL;
  for (; block + 64 <= text.size(); block += 64) {
    if (resume >= block + 64) continue;
    std::uint64_t backslashes = backslash_mask(text.data() + block);
    if (resume > block) backslashes &= ~std::uint64_t{0} << (resume - block);
    if (backslashes == 0) continue;
    std::size_t tail_run = 64;
    if (~backslashes == 0) {
      tail_run = 0;
      backslashes = 0;
    } else if ((backslashes >> 63) != 0) {
      tail_run = 64 - static_cast<std::size_t>(__builtin_clzll(~backslashes));
      backslashes &= ~(~std::uint64_t{0} << tail_run);
    }
    // In a run of backslashes they pair up from its start; a run of odd length escapes the
    // byte after it. Adding a run's start bit carries to just past its end.
    const std::uint64_t starts = backslashes & ~(backslashes << 1);
    const std::uint64_t even_starts = starts & kEvenBits;
    const std::uint64_t odd_starts = starts & ~kEvenBits;
    std::uint64_t escaped = (((backslashes + even_starts) & ~backslashes) & ~kEvenBits) |
                            (((backslashes + odd_starts) & ~backslashes) & kEvenBits);
    for (; escaped != 0; escaped &= escaped - 1) {
      const std::size_t at = block + static_cast<std::size_t>(__builtin_ctzll(escaped));
      if (at < resume) continue;  // the low half of a pair already checked
      const std::uint8_t kind = kEscapeKinds[static_cast<unsigned char>(text[at])];
      if (kind == 1) continue;
      if (kind == 0) return false;
      resume = after_unicode_escape(text, at - 1);
      if (resume == 0) return false;
    }
    for (std::size_t at = std::max(block + tail_run, resume); at < block + 64;) {
      resume = after_escape(text, at);
      if (resume == 0) return false;
      at = resume;
    }
  }
#endif
  for (std::size_t at = std::max(block, resume); at < text.size();) {
    if (text[at] != '\\') {
      ++at;
      continue;
    }
    at = after_escape(text, at);
    if (at == 0) return false;
  }
  return true;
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
        if (limited && level >= kNestingLimit) return false;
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
        od::number number;
        return !value.get_number().get(number);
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
        if (index == 4 || std::move(item).get(child) || !read_counter(child, *usage_counter(usage, index))) return false;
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
        while (i < 4 && key != kUsageNames[i]) ++i;
        if (i == 4) {
          if (!skip(field.value(), 4, false)) return false;
          continue;
        }
        if ((seen & (1u << i)) || !read_counter(field.value(), *usage_counter(usage, i))) return false;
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

  // The member index of a line key, or 6 for a key that is skipped.
  static std::size_t member_index(std::string_view key) {
    switch (key.size()) {
      case 3: return key == "cwd" ? 4 : 6;
      case 4: return key == "type" ? 0 : 6;
      case 7: return key == "message" ? 3 : 6;
      case 9:
        if (key == "timestamp") return 1;
        if (key == "requestId") return 2;
        if (key == "gitBranch") return 5;
        return 6;
      default: return 6;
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
      const std::size_t index = member_index(key);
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
      if (level >= kNestingLimit) return false;
      for (element child : as_array(value)) {
        if (!tree_within_nesting_limit(child, level + 1)) return false;
      }
      return true;
    case element_type::OBJECT:
      if (level >= kNestingLimit) return false;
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
        if (index == 4 || !tree_counter(item, *usage_counter(usage, index))) return false;
        ++index;
      }
      break;
    }
    case element_type::OBJECT: {
      unsigned seen = 0;
      for (auto field : as_object(value)) {
        for (unsigned i = 0; i < 4; ++i) {
          if (field.key != kUsageNames[i]) continue;
          if ((seen & (1u << i)) || !tree_counter(field.value, *usage_counter(usage, i))) return false;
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
    const std::size_t index = StreamingLine::member_index(field.key);
    if (index == 6) continue;
    if ((seen & (1u << index)) || !tree_member(index, field.value, line)) return false;
    seen |= 1u << index;
  }
  return (seen & 1) != 0;
}

bool starts_with_byte_order_mark(std::string_view text) {
  // Not white space; newer parsers would skip it silently.
  return text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0;
}

}  // namespace

static_assert(JsonlLineReader::kPadding >= simdjson::SIMDJSON_PADDING);

struct JsonlLineReader::Parsers {
  od::parser streaming;
  std::string padded_copy;
  std::unique_ptr<simdjson::dom::parser> tree;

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
    if (result.error()) return std::nullopt;
    JsonlLine line;
    if (!tree_line(result.value_unsafe(), line)) return std::nullopt;
    return line;
  }
};

JsonlLineReader::JsonlLineReader() : parsers_(std::make_unique<Parsers>()) {}
JsonlLineReader::~JsonlLineReader() = default;

std::optional<JsonlLine> JsonlLineReader::read(std::string_view text, bool padded) {
  if (starts_with_byte_order_mark(text)) return std::nullopt;
  if (!padded) {
    parsers_->padded_copy.assign(text);
    parsers_->padded_copy.append(kPadding, ' ');
    text = std::string_view(parsers_->padded_copy.data(), text.size());
  }
  parsers_->tree.reset();
  bool too_deep = false;
  std::optional<JsonlLine> line = parsers_->read_streaming(text, too_deep);
  if (!too_deep) return line;
  return parsers_->read_as_tree(text, true);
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
