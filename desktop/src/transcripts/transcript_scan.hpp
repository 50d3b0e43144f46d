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

// A folder that is there but could not be listed (wholly or to its end): the transcripts below
// it may still be there.
struct UnlistedFolder {
  std::string path;  // ends in '/'
  int error = 0;     // the errno

  bool for_want_of_descriptors() const;
};

// What a scan could not look at.
struct ScanGaps {
  std::vector<UnlistedFolder> unlisted;  // in path order; none lies below another

  // True when a folder could not be listed only for want of descriptors.
  bool out_of_descriptors() const;
  // True when `path` lies below a folder that could not be listed.
  bool hides(std::string_view path) const;
};

// Lists the transcripts of `home`/.claude/projects in listing order, looking at entries on up
// to `threads` threads (0: one per hardware thread). Folders that do not exist and entries that
// are not transcripts are passed over. Folders that are there but cannot be listed go to `gaps`;
// a transcript whose metadata cannot be read for a reason other than being gone is listed
// without it.
std::vector<DiscoveredTranscript> discover_transcripts(const std::filesystem::path& home,
                                                       unsigned threads = 0,
                                                       ScanGaps* gaps = nullptr);

}  // namespace uvo
