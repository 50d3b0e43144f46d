// Finding the transcripts under the assistant's projects folder: the main transcripts of each
// project folder and the subagent transcripts one folder below; nothing deeper.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uvo {

// A file's last-write time (nanoseconds since the epoch) and size; a change of the file changes
// the pair.
struct FileMeta {
  std::uint64_t modified_ns = 0;
  std::uint64_t size = 0;
  bool operator==(const FileMeta&) const = default;
};

struct DiscoveredTranscript {
  std::string path;
  bool is_subagent = false;
  // Metadata read while listing (links followed); absent when it could not be read.
  std::optional<FileMeta> meta;

  std::string_view file_name() const;
};

// True when the part of `name` after its last dot is "jsonl"; a name whose only dot is its first
// character has no extension.
bool has_jsonl_extension(std::string_view name);

// The file name without its last extension; empty when that is not valid UTF-8.
std::string session_id_from_file_name(std::string_view name);

// Lists the transcripts of `home`/.claude/projects in listing order, looking at entries on up
// to `threads` threads (0: one per hardware thread). Folders and entries that cannot be read
// are passed over; `incomplete` tells whether a folder was passed over only for want of
// descriptors, so that the files in it may still be there.
std::vector<DiscoveredTranscript> discover_transcripts(const std::filesystem::path& home,
                                                       unsigned threads = 0,
                                                       bool* incomplete = nullptr);

}  // namespace uvo
