#include "usage/transcript_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/regular_file.hpp"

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

// White space that may precede a JSON value; a line feed ends the line instead.
inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

}  // namespace

int open_transcript(const std::string& path, bool& out_of_descriptors) {
  const RegularFile file = open_regular_file(path, O_RDONLY);
  out_of_descriptors = file.error == EMFILE || file.error == ENFILE;
  return file.fd;
}

FileStretches::FileStretches(std::uint64_t size, std::uint64_t stretch_bytes)
    : stretch_bytes_(stretch_bytes),
      lines_(size > 2 * stretch_bytes ? static_cast<std::size_t>(size / stretch_bytes) : 1),
      taken_(std::make_unique<std::atomic<bool>[]>(lines_.size())),
      first_feed_(std::make_unique<std::atomic<std::uint64_t>[]>(lines_.size())) {
  for (std::size_t k = 0; k < lines_.size(); ++k) {
    taken_[k].store(false, std::memory_order_relaxed);
    first_feed_[k].store(kUnknown, std::memory_order_relaxed);
  }
}

SessionFileAccumulator FileStretches::join() && {
  SessionFileAccumulator all = std::move(lines_[0]);
  for (std::size_t k = 1; k < lines_.size(); ++k) all.append(std::move(lines_[k]));
  lines_.clear();
  return all;
}

TranscriptReader::TranscriptReader() {
  resize_buffer(kReadSize + JsonlLineReader::kPadding);
}

// The buffer is never cleared: only bytes read from the file (and the padding written after the
// last line) are ever looked at, so zero-filling a fresh one would be wasted time. A large buffer
// grows by moving its pages rather than copying them, so one grown for a very long line takes
// little more memory than the line.
void TranscriptReader::resize_buffer(std::size_t size) {
  char* const resized = static_cast<char*>(std::realloc(buffer_.get(), size));
  if (resized == nullptr) throw std::bad_alloc();
  static_cast<void>(buffer_.release());
  buffer_.reset(resized);
  buffer_size_ = size;
}

void TranscriptReader::handle_line(const char* start, std::size_t length,
                                   SessionFileAccumulator& into) {
  if (length == 0) return;
  if (auto line = line_reader_.read(std::string_view(start, length), true)) into.add(*line);
}

std::uint64_t TranscriptReader::find_feed(int fd, std::uint64_t from, std::uint64_t to) {
  while (from < to) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, to - from));
    const ssize_t got = read_at(fd, buffer_.get(), want, from);
    if (got <= 0) break;
    if (const void* feed = std::memchr(buffer_.get(), '\n', static_cast<std::size_t>(got))) {
      return from + static_cast<std::uint64_t>(static_cast<const char*>(feed) - buffer_.get());
    }
    from += static_cast<std::uint64_t>(got);
  }
  return FileStretches::kNoFeed;
}

void TranscriptReader::read(int fd, SessionFileAccumulator& into) {
  FileStretches whole(0, 1);
  read(fd, whole, 0);
  into = std::move(whole).join();
}

void TranscriptReader::read(int fd, FileStretches& file, std::size_t k) {
  if (!file.take(k)) return;
  const std::size_t padding = JsonlLineReader::kPadding;
  if (buffer_size_ > kKeptBufferSize + padding) resize_buffer(kReadSize + padding);

  std::size_t owned = k;  // the last stretch taken: lines starting before its end are read into it
  std::uint64_t owned_end = file.end(k);
  std::size_t next = k + 1;              // the stretch whose start is the next one ahead
  std::uint64_t offset = file.begin(k);  // file offset of buffer_[0]
  if (k > 0) {
    // The line under way at the stretch's start belongs to an earlier stretch.
    const std::uint64_t feed = find_feed(fd, offset - 1, owned_end - 1);
    file.tell_first_feed(k, feed);
    if (feed == FileStretches::kNoFeed) return;
    offset = feed + 1;
  }

  // Whether the current line can be JSON: not known while only blanks were seen.
  enum class Kind { open, kept, passed_over } kind = Kind::open;
  std::size_t filled = 0;    // bytes of buffer_ holding file data
  std::size_t line_at = 0;   // start of a kept line in buffer_
  std::size_t scan_at = 0;   // where the search for the next line feed goes on
  std::size_t clean_to = 0;  // a kept line holds no NUL byte before this
  auto jump_to = [&](std::uint64_t at) {
    offset = at;
    filled = line_at = scan_at = 0;
  };

  for (;;) {
    // Hand out every complete line in the buffer, stopping at each stretch start on the way.
    for (;;) {
      const std::uint64_t edge = next < file.count() ? file.begin(next) - 1 : FileStretches::kToEnd;
      const std::size_t stop =
          edge - offset < filled ? static_cast<std::size_t>(edge - offset) : filled;
      if (kind == Kind::open) {
        while (scan_at < stop && is_blank(buffer_[scan_at])) ++scan_at;
        if (scan_at < stop && buffer_[scan_at] != '\n') {
          kind =
              buffer_[scan_at] == '{' || buffer_[scan_at] == '[' ? Kind::kept : Kind::passed_over;
          line_at = clean_to = scan_at;
        }
      }
      if (const void* found = std::memchr(buffer_.get() + scan_at, '\n', stop - scan_at)) {
        const auto feed = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.get());
        if (kind == Kind::kept) {
          std::size_t length = feed - line_at;
          if (length > 0 && buffer_[line_at + length - 1] == '\r') --length;
          handle_line(buffer_.get() + line_at, length, file.lines(owned));
        }
        kind = Kind::open;
        line_at = scan_at = feed + 1;
        if (offset + scan_at >= owned_end) return;
        continue;
      }
      scan_at = stop;
      if (offset + scan_at != edge) break;  // more of the file is needed
      // The line runs into stretch `next`: take it when nobody has, so its lines are read here.
      if (file.take(next)) {
        owned = next;
        owned_end = file.end(next);
      } else if (kind == Kind::passed_over) {
        // Its reader may already know where this line ends; its bytes are not needed here.
        const std::uint64_t feed = file.first_feed(next);
        if (feed == FileStretches::kNoFeed) {
          if (next + 1 == file.count()) return;  // the line runs to the end of the file
          jump_to(file.begin(next + 1) - 1);
        } else if (feed != FileStretches::kUnknown) {
          jump_to(feed);
        }
      }
      ++next;
    }

    // Keep the unfinished line only when it can be JSON, then fill the buffer further. A raw NUL
    // byte cannot be part of JSON: a line cut off by a crash and followed by zero fill is not held.
    if (kind == Kind::kept && std::memchr(buffer_.get() + clean_to, '\0', filled - clean_to)) {
      kind = Kind::passed_over;
    }
    const std::size_t keep_from = kind == Kind::kept ? line_at : scan_at;
    if (keep_from > 0) {
      std::memmove(buffer_.get(), buffer_.get() + keep_from, filled - keep_from);
      offset += keep_from;
      filled -= keep_from;
      scan_at -= keep_from;
      line_at = 0;
    }
    clean_to = filled;
    if (buffer_size_ - padding - filled < kReadSize / 2) resize_buffer(buffer_size_ * 2);
    const ssize_t got =
        read_at(fd, buffer_.get() + filled, buffer_size_ - padding - filled, offset + filled);
    if (got < 0) return;  // an error ends the reading; its unfinished line is dropped
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
    // Line readers look a little past a line's end; what they find there is always defined.
    std::memset(buffer_.get() + filled, ' ', padding);
  }

  // The last line of a file needs no line feed.
  if (kind == Kind::kept) {
    std::memset(buffer_.get() + filled, ' ', padding);
    handle_line(buffer_.get() + line_at, filled - line_at, file.lines(owned));
  }
}

}  // namespace uvo
