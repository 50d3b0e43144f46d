// The read floor: the time to read the given files with a number of threads and do nothing
// else with the bytes. Files above 16 MiB are split into ranges so that one large file does
// not leave the other threads idle; this is the best any reader could do.
#pragma once

#include <cstdint>
#include <vector>

#include "transcript_files.hpp"

namespace uvo::bench {

struct ReadFloor {
  double seconds = 0;
  std::uint64_t bytes = 0;  // as read, to confirm the files were read whole
};

ReadFloor measure_read_floor(const std::vector<TranscriptFile>& files, unsigned threads);

}  // namespace uvo::bench
