#include "usage/transcript_reader.hpp"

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

TranscriptReader::TranscriptReader() { resize_buffer(kReadSize + JsonlLineReader::kPadding, 0); }

// The buffer is never cleared: only bytes read from the file (and the padding written after the
// last line) are ever looked at, so zero-filling a fresh one would be wasted time.
void TranscriptReader::resize_buffer(std::size_t size, std::size_t keep) {
  auto next = std::make_unique_for_overwrite<char[]>(size);
  if (keep > 0) std::memcpy(next.get(), buffer_.get(), keep);
  buffer_ = std::move(next);
  buffer_size_ = size;
}

void TranscriptReader::handle_line(const char* start, std::size_t length,
                                   SessionFileAccumulator& into) {
  if (length == 0) return;
  if (auto line = line_reader_.read(std::string_view(start, length), true)) into.add(*line);
}

void TranscriptReader::read(int fd, std::uint64_t begin, std::uint64_t end,
                            SessionFileAccumulator& into) {
  const std::size_t padding = JsonlLineReader::kPadding;
  if (buffer_size_ > kKeptBufferSize + padding) resize_buffer(kReadSize + padding, 0);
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
      const void* found = std::memchr(buffer_.get() + scan_at, '\n', filled - scan_at);
      if (!found) {
        scan_at = filled;
        break;
      }
      const auto feed = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.get());
      if (skipping) {
        skipping = false;
      } else {
        if (offset + line_at >= end) return;
        std::size_t length = feed - line_at;
        if (length > 0 && buffer_[line_at + length - 1] == '\r') --length;
        handle_line(buffer_.get() + line_at, length, into);
      }
      line_at = feed + 1;
      scan_at = line_at;
    }
    if (!skipping && offset + line_at >= end) return;

    // Keep the unfinished line, then fill the buffer further.
    if (line_at > 0) {
      std::memmove(buffer_.get(), buffer_.get() + line_at, filled - line_at);
      offset += line_at;
      filled -= line_at;
      scan_at -= line_at;
      line_at = 0;
    }
    if (buffer_size_ - padding - filled < kReadSize / 2) resize_buffer(buffer_size_ * 2, filled);
    const ssize_t got = read_at(fd, buffer_.get() + filled, buffer_size_ - padding - filled,
                                offset + filled);
    if (got < 0) return;  // an error ends the stretch; its unfinished line is dropped
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
    // Line readers look a little past a line's end; what they find there is always defined.
    std::memset(buffer_.get() + filled, ' ', padding);
  }

  // The last line of a file needs no line feed.
  if (!skipping && filled > line_at) {
    std::memset(buffer_.get() + filled, ' ', padding);
    handle_line(buffer_.get() + line_at, filled - line_at, into);
  }
}

}  // namespace uvo
