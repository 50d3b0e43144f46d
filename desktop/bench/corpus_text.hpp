// Text for generated transcripts: prose, code, shell output and non-ASCII snippets, held as
// ready-escaped JSON string bodies so that writing gigabytes costs little more than copying.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "corpus_rng.hpp"

namespace uvo::bench {

class CorpusText {
 public:
  explicit CorpusText(std::uint64_t seed);

  // Appends escaped multi-line text (no surrounding quotes) of at least `bytes` bytes.
  void append_escaped(std::string& out, CorpusRng& rng, std::size_t bytes) const;
  // One short escaped line without a line break: a prompt, a description, a summary.
  std::string_view sentence(CorpusRng& rng) const { return rng.pick(sentences_); }
  std::string_view file_path(CorpusRng& rng) const { return rng.pick(paths_); }
  std::string_view command(CorpusRng& rng) const { return rng.pick(commands_); }

 private:
  std::vector<std::string> lines_;      // each ends in an escaped line break
  std::vector<std::string> sentences_;  // no line break
  std::vector<std::string> paths_;
  std::vector<std::string> commands_;
};

// Escapes `raw` as the body of a JSON string (quotes, reverse solidus, control characters).
std::string escape_json_body(std::string_view raw);

}  // namespace uvo::bench
