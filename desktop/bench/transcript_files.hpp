// The transcripts the statistics engine would find below a home folder: main transcripts
// directly in each project folder and subagent transcripts in <session>/subagents/. The
// benchmark needs the same list to read the same bytes for its read floor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace uvo::bench {

struct TranscriptFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  bool is_subagent = false;
};

std::vector<TranscriptFile> find_transcripts(const std::filesystem::path& home);

std::uint64_t total_bytes(const std::vector<TranscriptFile>& files);

}  // namespace uvo::bench
