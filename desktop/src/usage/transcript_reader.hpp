// Streams the lines of a transcript file, or of a stretch of one, into an accumulator.
#pragma once

#include <cstdint>
#include <cstddef>
#include <limits>
#include <memory>

#include "transcripts/transcript_line.hpp"
#include "usage/session_file_stats.hpp"

namespace uvo {

// One reading thread's buffers, reused from file to file.
class TranscriptReader {
 public:
  TranscriptReader();

  // Reads the lines that start at or after `begin` and before `end` from the open file `fd`
  // (a line that starts before `end` is read to its end). Lines that are not UTF-8, empty or
  // not transcript lines are skipped. A read error ends the stretch; the lines read until
  // then still count.
  void read(int fd, std::uint64_t begin, std::uint64_t end, SessionFileAccumulator& into);

  static constexpr std::uint64_t kToEnd = std::numeric_limits<std::uint64_t>::max();

 private:
  void handle_line(const char* start, std::size_t length, SessionFileAccumulator& into);

  void resize_buffer(std::size_t size, std::size_t keep);

  std::unique_ptr<char[]> buffer_;
  std::size_t buffer_size_ = 0;
  JsonlLineReader line_reader_;
};

}  // namespace uvo
