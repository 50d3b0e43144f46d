#include "stats/transcript_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace uvo {
namespace {

constexpr std::size_t kReadSize = 1 << 20;
// A buffer grown for a very long line is given back once the line is done.
constexpr std::size_t kKeptBufferSize = 8 * kReadSize;

// Reads up to `length` bytes at `offset`; -1 on an error other than an interruption.
ssize_t read_at(int fd, char* out, std::size_t length, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd, out, length, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

TranscriptReader::TranscriptReader() : buffer_(kReadSize + JsonlLineReader::kPadding) {}

void TranscriptReader::handle_line(const char* start, std::size_t length,
                                   SessionFileAccumulator& into) {
  if (length == 0) return;
  if (auto line = line_reader_.read(std::string_view(start, length), true)) into.add(*line);
}

void TranscriptReader::read(int fd, std::uint64_t begin, std::uint64_t end,
                            SessionFileAccumulator& into) {
  const std::size_t padding = JsonlLineReader::kPadding;
  if (buffer_.size() > kKeptBufferSize + padding) {
    buffer_.assign(kReadSize + padding, '\0');
    buffer_.shrink_to_fit();
  }
  // A stretch that does not start the file begins after the first line feed at or after
  // `begin - 1`: the line under way at `begin` belongs to the stretch before.
  std::uint64_t offset = begin > 0 ? begin - 1 : 0;  // file offset of buffer_[0]
  bool skipping = begin > 0;
  std::size_t filled = 0;   // bytes of buffer_ holding file data
  std::size_t line_at = 0;  // start of the current line in buffer_
  std::size_t scan_at = 0;  // where the search for the next line feed goes on

  for (;;) {
    // Hand out every complete line in the buffer.
    while (scan_at < filled) {
      const void* found = std::memchr(buffer_.data() + scan_at, '\n', filled - scan_at);
      if (!found) {
        scan_at = filled;
        break;
      }
      const auto feed = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data());
      if (skipping) {
        skipping = false;
      } else {
        if (offset + line_at >= end) return;
        std::size_t length = feed - line_at;
        if (length > 0 && buffer_[line_at + length - 1] == '\r') --length;
        handle_line(buffer_.data() + line_at, length, into);
      }
      line_at = feed + 1;
      scan_at = line_at;
    }
    if (!skipping && offset + line_at >= end) return;

    // Keep the unfinished line, then fill the buffer further.
    if (line_at > 0) {
      std::memmove(buffer_.data(), buffer_.data() + line_at, filled - line_at);
      offset += line_at;
      filled -= line_at;
      scan_at -= line_at;
      line_at = 0;
    }
    if (buffer_.size() - padding - filled < kReadSize / 2) buffer_.resize(buffer_.size() * 2);
    const ssize_t got = read_at(fd, buffer_.data() + filled, buffer_.size() - padding - filled,
                                offset + filled);
    if (got < 0) return;  // an error ends the stretch; its unfinished line is dropped
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }

  // The last line of a file needs no line feed.
  if (!skipping && filled > line_at) {
    std::memset(buffer_.data() + filled, ' ', padding);
    handle_line(buffer_.data() + line_at, filled - line_at, into);
  }
}

}  // namespace uvo
