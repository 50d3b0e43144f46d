// Writes one fake transcript shaped like the coding assistant's own: user prompts, tool
// results with nested tool output, assistant requests split over several lines that share a
// request id, progress and file-history lines, the odd summary or system line and a few
// damaged lines. It also counts what a correct reader has to find in the intact lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "corpus_text.hpp"
#include "usage/records.hpp"

namespace uvo::bench {

struct TranscriptSpec {
  std::string session_id;  // the main session's id (also for its subagents)
  std::string agent_id;    // set for a subagent transcript
  std::string cwd;
  std::string git_branch;
  std::string model;  // the session's usual model
  std::int64_t start_ms = 0;
  int offset_minutes = 0;  // 0 writes "Z"
  std::uint64_t target_bytes = 0;
  std::uint64_t seed = 0;
  bool damaged_lines = true;
};

// What the intact lines of one transcript hold, as the statistics count it.
struct TranscriptCounts {
  bool is_main = false;
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
  std::uint64_t damaged_lines = 0;
  std::uint64_t skipped_kind_lines = 0;  // progress and file-history-snapshot lines
  std::uint64_t user_lines = 0;
  std::uint64_t requests = 0;   // distinct request ids
  std::uint64_t tool_uses = 0;  // tool-use elements over all assistant lines
  std::map<std::string, ModelUsage> model_usage;
  std::optional<std::int64_t> first_user_ms;

  void add(const TranscriptCounts& other);
};

// Writes the transcript to `file` (at its current position) and gives its counts.
TranscriptCounts write_transcript(const CorpusText& text, const TranscriptSpec& spec,
                                  std::FILE* file);

}  // namespace uvo::bench
