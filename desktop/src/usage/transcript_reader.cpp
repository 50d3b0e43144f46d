#include "usage/transcript_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/descriptor_limit.hpp"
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

// Where the data of a file lies up to a limit. A sparse file's holes read as zero bytes, which no
// line can use, so a file of gigabytes of hole costs a few queries instead of reading them all.
class DataRuns {
 public:
  DataRuns(int fd, std::uint64_t limit) : fd_(fd), limit_(limit) {}

  int fd() const { return fd_; }
  std::uint64_t limit() const { return limit_; }

  // The first offset at or after `at` that may hold data: `at` itself when it does or when it
  // lies at or past the end (reading there finds the end), `limit` when only zero bytes lie
  // between them.
  std::uint64_t next(std::uint64_t at) {
    if (at >= limit_ || (at >= run_begin_ && at < run_end_)) return at;
    if (!looked_) {
      looked_ = true;
      // A file with a block on disk for every byte has no hole, so its data need not be looked
      // for (unless blocks were reserved past its end: its holes are then read, slower but alike).
      struct stat info;
      if (::fstat(fd_, &info) == 0 && static_cast<std::uint64_t>(info.st_blocks) * 512 >=
                                          static_cast<std::uint64_t>(info.st_size)) {
        run_end_ = limit_;
        return at;
      }
    }
    const off_t found = ::lseek(fd_, static_cast<off_t>(at), SEEK_DATA);
    if (found < 0) {
      struct stat info;
      if (errno == ENXIO && ::fstat(fd_, &info) == 0 &&
          static_cast<std::uint64_t>(info.st_size) > at)
        return limit_;  // a hole up to the end
      // At the end, or the file system cannot tell: the bytes are read as they are.
      run_begin_ = at;
      run_end_ = limit_;
      return at;
    }
    const auto begin = static_cast<std::uint64_t>(found);
    if (begin >= limit_) return limit_;
    const off_t hole = ::lseek(fd_, found, SEEK_HOLE);
    run_begin_ = begin;
    run_end_ = hole > found ? std::min(static_cast<std::uint64_t>(hole), limit_) : limit_;
    return begin;
  }
  // The end of the data that next() last found.
  std::uint64_t run_end() const { return run_end_; }

 private:
  int fd_;
  std::uint64_t limit_;
  std::uint64_t run_begin_ = 0;
  std::uint64_t run_end_ = 0;
  bool looked_ = false;
};

int open_transcript(const std::string& path, bool& out_of_descriptors) {
  const RegularFile file = open_regular_file(path, O_RDONLY);
  out_of_descriptors = is_descriptor_shortage(file.error);
  return file.fd;
}

namespace {

// Stretches of `stretch_bytes` over `bytes` bytes: the last one takes the rest, so that up to two
// stretches are one.
std::uint64_t stretch_count(std::uint64_t bytes, std::uint64_t stretch_bytes) {
  return bytes > 2 * stretch_bytes ? bytes / stretch_bytes : 1;
}

std::vector<std::uint64_t> equal_starts(std::uint64_t bytes, std::uint64_t stretch_bytes) {
  std::vector<std::uint64_t> starts(static_cast<std::size_t>(stretch_count(bytes, stretch_bytes)));
  for (std::size_t k = 0; k < starts.size(); ++k) starts[k] = k * stretch_bytes;
  return starts;
}

}  // namespace

FileStretches::FileStretches(std::uint64_t size, std::uint64_t stretch_bytes)
    : FileStretches(size, equal_starts(size, stretch_bytes)) {}

FileStretches::FileStretches(std::uint64_t size, std::vector<std::uint64_t> starts)
    : size_(size),
      starts_(std::move(starts)),
      lines_(starts_.size()),
      taken_(std::make_unique<std::atomic<bool>[]>(starts_.size())),
      first_feed_(std::make_unique<std::atomic<std::uint64_t>[]>(starts_.size())) {
  for (std::size_t k = 0; k < starts_.size(); ++k) {
    taken_[k].store(false, std::memory_order_relaxed);
    first_feed_[k].store(kUnknown, std::memory_order_relaxed);
  }
}

FileStretches FileStretches::over_data(int fd, std::uint64_t size, std::uint64_t stretch_bytes) {
  if (size <= 2 * stretch_bytes) return FileStretches(size, stretch_bytes);
  // No more stretches than the blocks the file holds fill, also where the file system reports
  // its holes as data.
  struct stat info;
  const std::uint64_t on_disk =
      ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_blocks) * 512 : 0;
  const std::uint64_t most = stretch_count(std::min(size, on_disk), stretch_bytes);
  // A stretch starts at every `stretch_bytes` of data; `held` counts the data before `at`.
  std::vector<std::uint64_t> starts{0};
  DataRuns data(fd, size);
  std::uint64_t held = 0;
  for (std::uint64_t at = 0; (at = data.next(at)) < size;) {
    const std::uint64_t run = data.run_end() - at;
    for (std::uint64_t cut = starts.size() * stretch_bytes;
         cut < held + run && starts.size() < most; cut += stretch_bytes) {
      starts.push_back(at + (cut - held));
    }
    held += run;
    at += run;
  }
  starts.resize(std::min<std::uint64_t>(starts.size(), stretch_count(held, stretch_bytes)));
  return FileStretches(size, std::move(starts));
}

FileStretches FileStretches::over_data(const std::string& path, std::uint64_t size,
                                       std::uint64_t stretch_bytes) {
  if (size <= 2 * stretch_bytes) return FileStretches(size, stretch_bytes);
  bool out_of_descriptors = false;
  const int fd = open_transcript(path, out_of_descriptors);
  if (fd < 0) return FileStretches(size, std::vector<std::uint64_t>{0});
  FileStretches stretches = over_data(fd, size, stretch_bytes);
  ::close(fd);
  return stretches;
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

std::uint64_t TranscriptReader::find_feed(DataRuns& data, std::uint64_t from, std::uint64_t to) {
  to = std::min(to, data.limit());
  while ((from = data.next(from)) < to) {
    const auto want =
        static_cast<std::size_t>(std::min({kReadSize, to - from, data.run_end() - from}));
    const ssize_t got = read_at(data.fd(), buffer_.get(), want, from);
    if (got < 0) return FileStretches::kUnknown;
    if (got == 0) break;
    if (const void* feed = std::memchr(buffer_.get(), '\n', static_cast<std::size_t>(got))) {
      return from + static_cast<std::uint64_t>(static_cast<const char*>(feed) - buffer_.get());
    }
    from += static_cast<std::uint64_t>(got);
  }
  return FileStretches::kNoFeed;
}

void TranscriptReader::read(int fd, SessionFileAccumulator& into) {
  struct stat info;
  const std::uint64_t size =
      ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  FileStretches whole(size, std::max<std::uint64_t>(size, 1));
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
  DataRuns data(fd, file.size());
  if (k > 0) {
    // The line under way at the stretch's start belongs to an earlier stretch.
    const std::uint64_t feed = find_feed(data, offset - 1, owned_end - 1);
    if (feed == FileStretches::kUnknown) {
      file.tell_read_error();
      return;
    }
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
  // The line under way runs into stretch `next`: its lines are read here when nobody has taken
  // it. False when the reading is done.
  auto run_into_next = [&] {
    if (file.take(next)) {
      owned = next;
      owned_end = file.end(next);
    } else if (kind == Kind::passed_over) {
      // Its reader may already know where this line ends; its bytes are not needed here.
      const std::uint64_t feed = file.first_feed(next);
      if (feed == FileStretches::kNoFeed) {
        if (next + 1 == file.count()) return false;  // the line runs to the end of the file
        jump_to(file.begin(next + 1) - 1);
      } else if (feed != FileStretches::kUnknown) {
        jump_to(feed);
      }
    }
    ++next;
    return true;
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
      if (!run_into_next()) return;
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
    // Bytes beyond the size the scan saw are left to the next reading.
    const std::uint64_t at = offset + filled;
    if (at >= data.limit()) break;
    // Zero bytes up to the next data: no line feed among them, and the line under way holds a
    // NUL byte, so it is passed over, through every stretch start they cover.
    const std::uint64_t data_at = data.next(at);
    if (data_at > at) {
      kind = Kind::passed_over;
      jump_to(at);
      while (next < file.count() && file.begin(next) - 1 < data_at) {
        if (!run_into_next()) return;
      }
      jump_to(std::max(offset, data_at));
      continue;
    }
    clean_to = filled;
    if (buffer_size_ - padding - filled < kReadSize / 2) resize_buffer(buffer_size_ * 2);
    const std::uint64_t want = std::min<std::uint64_t>(buffer_size_ - padding - filled,
                                                       data.run_end() - (offset + filled));
    const ssize_t got =
        read_at(fd, buffer_.get() + filled, static_cast<std::size_t>(want), offset + filled);
    if (got < 0) {  // an error ends the reading; its unfinished line is dropped
      file.tell_read_error();
      return;
    }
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
