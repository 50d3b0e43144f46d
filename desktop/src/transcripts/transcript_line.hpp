// One line of a session transcript, read with the strict rules the statistics rely on: object
// or positional form, repeated member keys fail, exact kinds, unsigned 64-bit counters, a nesting
// limit inside the read members, and nothing but white space after the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "transcripts/utc_time.hpp"

namespace uvo {

struct JsonlTokenUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_input_tokens = 0;
  std::uint64_t cache_creation_input_tokens = 0;
  bool operator==(const JsonlTokenUsage&) const = default;
};

// What the statistics take from "content" is kept, not the content itself: whether there is
// one (null counts as absent), its prompt text and its number of tool-use elements.
struct JsonlContent {
  std::optional<std::string_view> prompt;  // a text content, or the first text element's text
  std::uint64_t tool_uses = 0;
};

struct JsonlMessage {
  std::optional<std::string_view> model;
  std::optional<JsonlContent> content;
  std::optional<JsonlTokenUsage> usage;
};

// The texts point into the reader that produced the line and stay valid until that reader
// reads the next line.
struct JsonlLine {
  std::string_view type;
  std::optional<std::string_view> timestamp;
  std::optional<std::string_view> request_id;
  std::optional<JsonlMessage> message;
  std::optional<std::string_view> cwd;
  std::optional<std::string_view> git_branch;

  // Reads one line with a reader private to the calling thread.
  static std::optional<JsonlLine> deserialize(std::string_view text);

  std::optional<UtcDateTime> parsed_time() const;
  // The prompt text of a user line: a string content, or the "text" of the first text element.
  std::optional<std::string_view> first_prompt() const;
  // The model of an assistant line; empty when there is none.
  std::string_view model() const;
  std::optional<JsonlTokenUsage> usage() const;
  // Content elements whose "type" is "tool_use".
  std::uint64_t tool_use_count() const;
};

// Reads lines one at a time, reusing its parse buffers.
class JsonlLineReader {
 public:
  // Readable bytes that must follow a line handed over as padded.
  static constexpr std::size_t kPadding = 64;

  JsonlLineReader();
  ~JsonlLineReader();
  JsonlLineReader(const JsonlLineReader&) = delete;
  JsonlLineReader& operator=(const JsonlLineReader&) = delete;

  // `line` is the text between two line feeds, without them. With `padded` set the caller
  // promises that kPadding readable bytes follow the line; otherwise the line is copied first.
  std::optional<JsonlLine> read(std::string_view line, bool padded = false);

  // The same reading through a general JSON parser that builds the whole line's tree, which
  // follows any nesting depth. Tests hold the one-pass reading of `read` against it.
  std::optional<JsonlLine> read_general(std::string_view line, bool padded = false);

 private:
  struct Parsers;
  std::unique_ptr<Parsers> parsers_;
};

}  // namespace uvo
