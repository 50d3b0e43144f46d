// The read floor: the time to read the given files with a number of threads and do nothing
// else with the bytes. Files above 16 MiB are split into ranges so that one large file does
// not leave the other threads idle; this is the best any reader could do.
#pragma once

#include <cstdint>
#include <vector>

#include "transcripts/transcript_scan.hpp"

namespace uvo::bench {

struct ReadFloor {
  double seconds = 0;
  std::uint64_t bytes = 0;  // as read, to confirm the files were read whole
};

// Files without metadata are left out, as the engine leaves them.
ReadFloor measure_read_floor(const std::vector<DiscoveredTranscript>& files, unsigned threads);

// The same files memory-mapped and every byte loaded, one file per task: how a reader that maps
// files instead of copying them would start.
struct MappedRead {
  double seconds = 0;
  std::uint64_t bytes = 0;
  std::uint64_t bits = 0;  // the bytes OR-ed together, only so that they are really loaded
};
MappedRead measure_mapped_read(const std::vector<DiscoveredTranscript>& files, unsigned threads);

std::uint64_t total_bytes(const std::vector<DiscoveredTranscript>& files);

}  // namespace uvo::bench
