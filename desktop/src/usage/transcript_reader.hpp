// Streams the lines of a transcript file, or of its stretches, into accumulators.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "transcripts/transcript_line.hpp"
#include "usage/session_file_stats.hpp"

namespace uvo {

// Opens a transcript for reading without waiting on it and gives the descriptor, or -1 when it
// cannot be read: anything but a regular file (a pipe or a device put in its place) counts as
// unreadable. `out_of_descriptors` tells whether the open failed only for want of descriptors,
// which passes.
int open_transcript(const std::string& path, bool& out_of_descriptors);

// One file read in stretches, possibly by several threads at once. A line belongs to the
// stretch its first byte lies in, and the thread that takes a stretch reads every line that
// starts in it, each to its end. A thread whose line runs on past its stretch takes the stretches
// it runs into that nobody has taken yet, and steps over those in which another thread already
// found no line start, so a file is read about once however long its lines are.
// Only the first `size` bytes are read: what a writer appends meanwhile waits for the next
// reading, so a file that keeps growing cannot keep its readers busy.
class FileStretches {
 public:
  static constexpr std::uint64_t kToEnd = std::numeric_limits<std::uint64_t>::max();
  // Stretches of `stretch_bytes` each; a file of up to two stretches is one stretch.
  FileStretches(std::uint64_t size, std::uint64_t stretch_bytes);
  // Stretches starting at `starts`: 0 first, then ascending.
  FileStretches(std::uint64_t size, std::vector<std::uint64_t> starts);
  // Stretches of `stretch_bytes` of data each over the first `size` bytes of the open file `fd`,
  // holes not counted, so that their number and bookkeeping follow what the file holds however
  // large it looks. Any stretches give the same lines; these only spread the work.
  static FileStretches over_data(int fd, std::uint64_t size, std::uint64_t stretch_bytes);
  // The same for the file at `path`, opened for the while; one stretch when it cannot be opened.
  static FileStretches over_data(const std::string& path, std::uint64_t size,
                                 std::uint64_t stretch_bytes);

  std::uint64_t size() const { return size_; }
  std::size_t count() const { return starts_.size(); }
  std::uint64_t begin(std::size_t k) const { return starts_[k]; }
  std::uint64_t end(std::size_t k) const { return k + 1 == count() ? kToEnd : starts_[k + 1]; }

  // True for the one thread that takes stretch `k` first.
  bool take(std::size_t k) { return !taken_[k].exchange(true, std::memory_order_acq_rel); }
  SessionFileAccumulator& lines(std::size_t k) { return lines_[k]; }
  // The lines of all stretches, in file order.
  SessionFileAccumulator join() &&;

  // A read error ended the reading of a stretch, so the lines of the file are not all known.
  void tell_read_error() { read_error_->store(true, std::memory_order_relaxed); }
  bool read_error() const { return read_error_->load(std::memory_order_relaxed); }

  // Where the first line feed at or after begin(k) - 1 lies, as the reader of stretch `k` found
  // it: kNoFeed when there is none before end(k) - 1, kUnknown until it has looked.
  static constexpr std::uint64_t kUnknown = kToEnd;
  static constexpr std::uint64_t kNoFeed = kToEnd - 1;
  void tell_first_feed(std::size_t k, std::uint64_t at) {
    first_feed_[k].store(at, std::memory_order_release);
  }
  std::uint64_t first_feed(std::size_t k) const {
    return first_feed_[k].load(std::memory_order_acquire);
  }

 private:
  std::uint64_t size_;
  std::vector<std::uint64_t> starts_;
  std::vector<SessionFileAccumulator> lines_;
  std::unique_ptr<std::atomic<bool>[]> taken_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> first_feed_;
  // Held apart, as the flags above, so that the stretches of a file can be moved.
  std::unique_ptr<std::atomic<bool>> read_error_ = std::make_unique<std::atomic<bool>>(false);
};

// Where the data of an open file lies; defined with the reader.
class DataRuns;

// One reading thread's buffers, reused from file to file.
class TranscriptReader {
 public:
  TranscriptReader();

  // Reads stretch `k` of `file` from the open file `fd`, unless another thread has taken it.
  // Lines that are not UTF-8, empty or not transcript lines are skipped; a line that cannot be
  // JSON (its first byte other than blanks is neither `{` nor `[`, or it holds a NUL byte) is
  // passed over without being held whole. The holes of a sparse file are zero bytes, so they are
  // not read: a line reaching into one is passed over. A read error ends the reading and is told
  // to `file`.
  void read(int fd, FileStretches& file, std::size_t k);
  // Reads the whole file, as far as it reaches now.
  void read(int fd, SessionFileAccumulator& into);

 private:
  void handle_line(const char* start, std::size_t length, SessionFileAccumulator& into);
  // The first line feed in [from, to) of the file, FileStretches::kNoFeed, or
  // FileStretches::kUnknown when a read error kept it from looking.
  std::uint64_t find_feed(DataRuns& data, std::uint64_t from, std::uint64_t to);

  void resize_buffer(std::size_t size);

  struct Free {
    void operator()(char* memory) const { std::free(memory); }
  };
  std::unique_ptr<char[], Free> buffer_;
  std::size_t buffer_size_ = 0;
  JsonlLineReader line_reader_;
};

}  // namespace uvo
