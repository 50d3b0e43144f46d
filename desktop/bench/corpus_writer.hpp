// Lays out a fake home folder full of transcripts: project folders, main transcripts,
// subagent transcripts beside them, optionally one very large transcript, and a manifest
// with the totals that a correct statistics engine must report for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "transcript_writer.hpp"

namespace uvo::bench {

struct CorpusOptions {
  std::filesystem::path home;
  double total_mb = 0;  // all transcripts together, the large one included
  std::uint64_t seed = 1;
  std::optional<std::uint64_t> files;  // number of transcripts, the large one excluded
  double big_mb = 0;                   // one extra main transcript of this size
  // Besides the total: one main transcript whose user line is followed by a line cut off and
  // this many MiB of zero bytes without a line feed (as a crash can leave it), and one holding a
  // single user line of this many MiB.
  double crashed_mb = 0;
  double long_line_mb = 0;
  // Besides the total: one transcript of a single user line of this many MiB of small values
  // whose "type" key is written with an escape, and one whose line nests half as many million
  // arrays in a skipped member.
  double escaped_line_mb = 0;
  double deep_line_mb = 0;
  // Besides the total: one main transcript of a user line followed by a hole (a sparse file,
  // read as zero bytes) of this many GiB.
  double sparse_gb = 0;
  // Besides the total: one main transcript of `model_lines` requests that name `models`
  // different models in turn.
  std::uint64_t models = 0;
  std::uint64_t model_lines = 100'000;
  // Besides the total: the newest main transcript, whose first prompt is a pasted log of this
  // many MiB.
  double prompt_mb = 0;
  unsigned threads = 1;
};

struct CorpusSummary {
  TranscriptCounts totals;
  std::uint64_t main_transcripts = 0;
  std::uint64_t subagent_transcripts = 0;
  std::uint64_t projects = 0;
  std::uint64_t longest_session_messages = 0;
  std::uint64_t largest_bytes = 0;
  std::filesystem::path largest_path;
};

// Writes the corpus below options.home/.claude/projects; throws when that folder exists.
CorpusSummary write_corpus(const CorpusOptions& options);

// "corpus-manifest.json" in the home folder: sizes and the totals the engine must find.
std::filesystem::path manifest_path(const std::filesystem::path& home);
void write_manifest(const CorpusOptions& options, const CorpusSummary& summary);

}  // namespace uvo::bench
