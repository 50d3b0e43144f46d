/*
 * Collects the transcript files under home/.claude/projects, going one level into project folders:
 * .jsonl files directly in a project folder count as main transcripts, and .jsonl files in any
 * subfolder's subagents folder count as subagent transcripts. Each file is recorded with its size.
 * A folder that cannot be listed ends that loop quietly, because the error_code iterator
 * constructor yields an end iterator.
 */
#include "transcript_files.hpp"

#include <system_error>

namespace uvo::bench {
namespace {

namespace fs = std::filesystem;

bool is_transcript_file(const fs::directory_entry& entry) {
  std::error_code error;
  const std::string name = entry.path().filename().string();
  // The dot must exist and must not start the name, and the whole suffix must equal jsonl. For
  // example, "a.jsonl" passes, while ".jsonl" and "a.jsonl.bak" fail.
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 &&
         name.compare(dot + 1, std::string::npos, "jsonl") == 0 && entry.is_regular_file(error);
}

void add_file(std::vector<TranscriptFile>& files, const fs::path& path, bool is_subagent) {
  std::error_code error;
  // A file whose size cannot be read is left out of the list.
  const auto size = fs::file_size(path, error);
  if (!error) files.push_back({path, size, is_subagent});
}

}  // namespace

std::vector<TranscriptFile> find_transcripts(const fs::path& home) {
  std::vector<TranscriptFile> files;
  std::error_code error;
  for (const auto& project : fs::directory_iterator(home / ".claude" / "projects", error)) {
    if (!project.is_directory(error)) continue;
    for (const auto& entry : fs::directory_iterator(project.path(), error)) {
      if (is_transcript_file(entry)) {
        add_file(files, entry.path(), false);
      } else if (entry.is_directory(error)) {
        for (const auto& agent : fs::directory_iterator(entry.path() / "subagents", error)) {
          if (is_transcript_file(agent)) add_file(files, agent.path(), true);
        }
      }
    }
  }
  return files;
}

std::uint64_t total_bytes(const std::vector<TranscriptFile>& files) {
  std::uint64_t sum = 0;
  for (const TranscriptFile& file : files) sum += file.size;
  return sum;
}

}  // namespace uvo::bench
