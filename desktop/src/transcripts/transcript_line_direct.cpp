#include "transcripts/transcript_line_direct.hpp"

#include <cstring>
#include <vector>

#include "common/json_unicode_escape.hpp"
#include "transcripts/string_scan.hpp"
#include "transcripts/transcript_line_rules.hpp"

namespace uvo {
namespace {

class DirectLine {
 public:
  DirectLine(std::string_view line, std::string& unescaped, std::vector<bool>& open)
      : p_(line.data()), end_(line.data() + line.size()), unescaped_(unescaped), open_(open) {}

  bool read_line(JsonlLine& line) {
    white_space();
    if (at_end()) return false;
    bool ok;
    if (*p_ == '[') {
      std::size_t index = 0;
      ok = array_items([&] { return read_member(index++, line); }) && index == 6;
    } else if (*p_ == '{') {
      unsigned seen = 0;
      ok = object_members([&](std::string_view key) {
             const std::size_t index = jsonl_member_index(key);
             if (index == 6) return skip(2, false);
             if ((seen & (1u << index)) || !read_member(index, line)) return false;
             seen |= 1u << index;
             return true;
           }) &&
           (seen & 1) != 0;
    } else {
      return false;
    }
    if (!ok) return false;
    white_space();
    return at_end();
  }

 private:
  const char* p_;
  const char* const end_;
  std::string& unescaped_;
  std::vector<bool>& open_;

  bool at_end() const { return p_ >= end_; }

  void white_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
  }

  // ---- Tokens ----

  // A string at `p_` (its opening quote), checked completely: no raw control bytes, valid
  // escapes, valid UTF-8. `raw` is its text between the quotes.
  bool string(std::string_view& raw, bool& has_escapes) {
    StringScan scan;
    if (!scan_string(p_ + 1, end_, scan)) return false;
    raw = std::string_view(p_ + 1, static_cast<std::size_t>(scan.close - p_ - 1));
    has_escapes = scan.has_escapes;
    p_ = scan.close + 1;
    return true;
  }

  // The text of a string whose escapes were checked: `raw` itself, or its unescaped copy. The
  // copies go into a buffer with room for the whole line, so earlier ones never move.
  std::string_view text_of(std::string_view raw, bool has_escapes) {
    if (!has_escapes) return raw;
    const std::size_t from = unescaped_.size();
    std::size_t i = 0;
    while (i < raw.size()) {
      const std::size_t backslash = raw.find('\\', i);
      if (backslash == std::string_view::npos) {
        unescaped_.append(raw.substr(i));
        break;
      }
      unescaped_.append(raw.substr(i, backslash - i));
      const char kind = raw[backslash + 1];
      i = backslash + 2;
      switch (kind) {
        case 'b':
          unescaped_ += '\b';
          break;
        case 'f':
          unescaped_ += '\f';
          break;
        case 'n':
          unescaped_ += '\n';
          break;
        case 'r':
          unescaped_ += '\r';
          break;
        case 't':
          unescaped_ += '\t';
          break;
        case 'u': {
          const json_unicode::EscapedCodePoint code =
              json_unicode::read_unicode_escape(raw, backslash);
          json_unicode::append_utf8(unescaped_, code.value);
          i = backslash + code.length;
          break;
        }
        default:
          unescaped_ += kind;
          break;  // " \ /
      }
    }
    return std::string_view(unescaped_.data() + from, unescaped_.size() - from);
  }

  // A number whose value is not needed: only its syntax counts.
  bool number() {
    const std::size_t length =
        json_number_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
    p_ += length;
    return length > 0;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool scalar() {
    switch (*p_) {
      case '"': {
        std::string_view raw;
        bool escaped;
        return string(raw, escaped);
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  // ---- Containers ----

  // A member's key and its colon, leaving `p_` at the value.
  bool member_key(std::string_view& raw, bool& escaped) {
    if (at_end() || *p_ != '"' || !string(raw, escaped)) return false;
    white_space();
    if (at_end() || *p_ != ':') return false;
    ++p_;
    white_space();
    return !at_end();
  }

  // Calls `on_member(key)` with `p_` at each member's value. Keys are compared by their text,
  // so an escaped key is unescaped first.
  template <class OnMember>
  bool object_members(OnMember&& on_member) {
    ++p_;
    white_space();
    if (!at_end() && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      std::string_view key;
      bool escaped;
      if (!member_key(key, escaped) || !on_member(text_of(key, escaped))) return false;
      white_space();
      if (at_end()) return false;
      const char next = *p_++;
      if (next == '}') return true;
      if (next != ',') return false;
      white_space();
    }
  }

  // Calls `on_item()` with `p_` at each item.
  template <class OnItem>
  bool array_items(OnItem&& on_item) {
    ++p_;
    white_space();
    if (!at_end() && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (at_end() || !on_item()) return false;
      white_space();
      if (at_end()) return false;
      const char next = *p_++;
      if (next == ']') return true;
      if (next != ',') return false;
      white_space();
    }
  }

  // Checks any value completely. `level` is the nesting level a container here would have;
  // with `limited` a container at the nesting limit fails. Skipped members may nest as deep as
  // the line is long, so containers are followed without recursion: `open_` holds, for each one
  // entered and not yet closed, whether it is an object.
  bool skip(int level, bool limited) {
    std::string_view key;
    bool escaped;
    for (;;) {
      // At a value.
      if (*p_ == '{' || *p_ == '[') {
        const bool object = *p_ == '{';
        if (limited && level + static_cast<int>(open_.size()) >= kJsonlNestingLimit) return false;
        ++p_;
        white_space();
        if (at_end()) return false;
        if (*p_ != (object ? '}' : ']')) {
          open_.push_back(object);
          if (object && !member_key(key, escaped)) return false;
          continue;
        }
        ++p_;
      } else if (!scalar()) {
        return false;
      }
      // After a value: close the containers that end here, then go on to the next value.
      for (;;) {
        if (open_.empty()) return true;
        white_space();
        if (at_end()) return false;
        const bool object = open_.back();
        const char next = *p_++;
        if (next == ',') {
          white_space();
          if (at_end() || (object && !member_key(key, escaped))) return false;
          break;
        }
        if (next != (object ? '}' : ']')) return false;
        open_.pop_back();
      }
    }
  }

  // ---- The members that are read ----

  bool read_string(std::string_view& out) {
    std::string_view raw;
    bool escaped;
    if (!string(raw, escaped)) return false;
    out = text_of(raw, escaped);
    return true;
  }

  bool read_text(std::optional<std::string_view>& out) {
    if (*p_ == 'n') {
      out.reset();
      return literal("null");
    }
    std::string_view text;
    if (*p_ != '"' || !read_string(text)) return false;
    out = text;
    return true;
  }

  // A whole number without fraction or exponent that fits 64 bits unsigned; -0 reads as 0.
  bool read_counter(std::uint64_t& out) {
    constexpr std::string_view kMax = "18446744073709551615";
    const char* const begin = p_;
    if (!number()) return false;
    const std::string_view token(begin, static_cast<std::size_t>(p_ - begin));
    if (token.find_first_of(".eE") != std::string_view::npos) return false;
    if (token[0] == '-') {
      out = 0;
      return token == "-0";
    }
    if (token.size() > kMax.size() || (token.size() == kMax.size() && token > kMax)) return false;
    out = 0;
    for (const char digit : token) out = out * 10 + static_cast<unsigned>(digit - '0');
    return true;
  }

  // "usage" sits at level 3.
  bool read_usage(std::optional<JsonlTokenUsage>& out) {
    JsonlTokenUsage usage;
    bool ok;
    if (*p_ == '[') {
      std::size_t index = 0;
      ok = array_items([&] { return index < 4 && read_counter(usage_counter(usage, index++)); });
    } else if (*p_ == '{') {
      unsigned seen = 0;
      ok = object_members([&](std::string_view key) {
        std::size_t i = 0;
        while (i < 4 && key != kJsonlUsageNames[i]) ++i;
        if (i == 4) return skip(4, false);
        if ((seen & (1u << i)) || !read_counter(usage_counter(usage, i))) return false;
        seen |= 1u << i;
        return true;
      });
    } else {
      out.reset();
      return literal("null");
    }
    if (ok) out = usage;
    return ok;
  }

  // One element of a list content (level 4): a text element gives its last "text", a tool use
  // is one whose last "type" is "tool_use".
  bool read_content_element(JsonlContent& content) {
    if (*p_ != '{') return skip(4, true);
    std::optional<std::string_view> text;
    bool tool_use = false;
    const bool ok = object_members([&](std::string_view key) {
      const bool is_string = *p_ == '"';
      if (key == "text") {
        text.reset();
        if (is_string && !content.prompt) {
          std::string_view value;
          if (!read_string(value)) return false;
          text = value;
          return true;
        }
        if (is_string) text = std::string_view();  // a text element, though not the first
      } else if (key == "type") {
        tool_use = false;
        if (is_string) {
          std::string_view value;
          if (!read_string(value)) return false;
          tool_use = value == "tool_use";
          return true;
        }
      }
      return skip(5, true);
    });
    if (!ok) return false;
    if (text && !content.prompt) content.prompt = text;
    if (tool_use) ++content.tool_uses;
    return true;
  }

  // "content" sits at level 3.
  bool read_content(std::optional<JsonlContent>& out) {
    JsonlContent content;
    if (*p_ == 'n') {
      out.reset();
      return literal("null");
    }
    if (*p_ == '"') {
      std::string_view text;
      if (!read_string(text)) return false;
      content.prompt = text;
    } else if (*p_ == '[') {
      if (!array_items([&] { return read_content_element(content); })) return false;
    } else if (!skip(3, true)) {
      return false;
    }
    out = content;
    return true;
  }

  // "message" sits at level 2.
  bool read_message(std::optional<JsonlMessage>& out) {
    JsonlMessage message;
    bool ok;
    if (*p_ == '[') {
      std::size_t index = 0;
      ok = array_items([&] {
             switch (index++) {
               case 0:
                 return read_text(message.model);
               case 1:
                 return read_content(message.content);
               case 2:
                 return read_usage(message.usage);
               default:
                 return false;
             }
           }) &&
           index == 3;
    } else if (*p_ == '{') {
      unsigned seen = 0;
      ok = object_members([&](std::string_view key) {
        unsigned bit;
        if (key == "model") {
          bit = 1;
        } else if (key == "content") {
          bit = 2;
        } else if (key == "usage") {
          bit = 4;
        } else {
          return skip(3, false);
        }
        if (seen & bit) return false;
        seen |= bit;
        switch (bit) {
          case 1:
            return read_text(message.model);
          case 2:
            return read_content(message.content);
          default:
            return read_usage(message.usage);
        }
      });
    } else {
      out.reset();
      return literal("null");
    }
    if (ok) out = std::move(message);
    return ok;
  }

  bool read_member(std::size_t index, JsonlLine& line) {
    switch (index) {
      case 0:
        return *p_ == '"' && read_string(line.type);
      case 1:
        return read_text(line.timestamp);
      case 2:
        return read_text(line.request_id);
      case 3:
        return read_message(line.message);
      case 4:
        return read_text(line.cwd);
      case 5:
        return read_text(line.git_branch);
      default:
        return false;
    }
  }
};

}  // namespace

bool JsonlDirectReader::read(std::string_view line, JsonlLine& out) {
  // Unescaped texts are never longer than their escaped form, and each text of the line is
  // unescaped at most once.
  unescaped_.clear();
  if (unescaped_.capacity() < line.size()) unescaped_.reserve(line.size());
  open_.clear();
  DirectLine reading(line, unescaped_, open_);
  out = JsonlLine{};
  return reading.read_line(out);
}

}  // namespace uvo
