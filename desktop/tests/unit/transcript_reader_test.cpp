// Reading transcript files in stretches: lines of any length, lines that cannot be JSON, files
// without a single line feed and sparse files give the same result as one reading of the whole
// file, whatever the stretches and the order in which they are read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_home.hpp"
#include "usage/transcript_cache.hpp"
#include "usage/transcript_reader.hpp"

namespace uvo {
namespace {

std::string user_line(int i, std::size_t filler = 0) {
  return R"({"type":"user","timestamp":"2026-01-02T03:04:05Z","toolUseResult":")" +
         std::string(filler, 'x') + R"(","message":{"content":"p)" + std::to_string(i) + R"("}})";
}

// Lines of exactly `length` bytes with their line feed, so that they end on stretch edges.
std::string lines_of_length(int count, std::size_t length) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const std::string line = user_line(i);
    text += line + std::string(length - line.size() - 1, ' ') + "\n";
  }
  return text;
}

class MemoryFile {
 public:
  explicit MemoryFile(const std::string& text) : fd_(::memfd_create("transcript", 0)) {
    EXPECT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  MemoryFile() : fd_(::memfd_create("transcript", 0)) {}
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Pieces of text at given offsets; what lies between them is zero bytes.
struct Piece {
  std::uint64_t at;
  std::string text;
};

// The pieces written into `fd` over a file of `size` bytes: without the zero bytes between them
// (holes), or with them written out.
void write_pieces(int fd, const std::vector<Piece>& pieces, std::uint64_t size, bool holes) {
  if (!holes) {
    std::string all(size, '\0');
    for (const Piece& piece : pieces) all.replace(piece.at, piece.text.size(), piece.text);
    ASSERT_EQ(::pwrite(fd, all.data(), all.size(), 0), static_cast<ssize_t>(size));
    return;
  }
  for (const Piece& piece : pieces) {
    ASSERT_EQ(::pwrite(fd, piece.text.data(), piece.text.size(), static_cast<off_t>(piece.at)),
              static_cast<ssize_t>(piece.text.size()));
  }
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
}

SessionFileStats read_whole(int fd) {
  TranscriptReader reader;
  SessionFileAccumulator all;
  reader.read(fd, all);
  return std::move(all).finish("s", true);
}

SessionFileStats read_in_stretches(int fd, FileStretches stretches, bool backwards) {
  TranscriptReader reader;
  const std::size_t count = stretches.count();
  for (std::size_t i = 0; i < count; ++i) reader.read(fd, stretches, backwards ? count - 1 - i : i);
  return std::move(stretches).join().finish("s", true);
}

SessionFileStats read_in_stretches(int fd, std::uint64_t size, std::uint64_t stretch,
                                   bool backwards) {
  return read_in_stretches(fd, FileStretches(size, stretch), backwards);
}

TEST(TranscriptReader, LongAndEndlessLinesReadTheSameInAnyStretches) {
  const std::string zeros(3 << 20, '\0');
  const std::string some =
      user_line(1) + "\n" + user_line(2, 70'000) + "\r\n" + user_line(3) + "\n";
  const struct {
    const char* name;
    std::string text;
    std::uint64_t users;
  } cases[] = {
      {"only zeros", zeros, 0},
      {"a zero-filled tail after a crash", some + zeros, 3},
      {"a line cut off by a crash, then zeros",
       some + R"({"type":"user","message":{"content":"half)" + zeros, 3},
      {"a NUL byte inside a long line",
       some + user_line(4, 2 << 20) + '\0' + user_line(5) + "\n" + some, 6},
      {"zeros in the middle", some + zeros + "\n" + some, 6},
      {"one huge line", some + user_line(4, 3 << 20) + "\n" + some, 7},
      {"a huge last line without line feed", some + user_line(4, 1 << 20), 4},
      {"lines that cannot be JSON", some + std::string(1 << 20, 'x') + "\n\"str\"\n42\n" + some, 6},
      {"blanks before lines and blank lines",
       some + "  \t\r" + user_line(5) + "\n" + std::string(300'000, ' ') + "\n\r\n\n" +
           std::string(200'000, ' ') + user_line(6) + "\n",
       5},
      {"lines ending on the edges", lines_of_length(64, 1000), 64},
      {"lines ending just after the edges", lines_of_length(64, 1001), 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryFile file(c.text);
    const SessionFileStats whole = read_whole(file.fd());
    EXPECT_EQ(whole.user_count, c.users);
    for (std::uint64_t stretch : {1000u, 4096u, 65'536u, 1'000'000u}) {
      SCOPED_TRACE(stretch);
      EXPECT_EQ(read_in_stretches(file.fd(), c.text.size(), stretch, false), whole);
      EXPECT_EQ(read_in_stretches(file.fd(), c.text.size(), stretch, true), whole);
    }
  }
}

// A hole of a sparse file reads as zero bytes: a line it cuts is passed over, and the line after
// it starts at the first line feed after the hole. Skipping holes must give the same result.
TEST(TranscriptReader, ASparseFileReadsAsItsZeroBytesWrittenOut) {
  constexpr std::uint64_t kHole = 1 << 20;
  const std::string some = user_line(1) + "\n" + user_line(2) + "\n";
  const std::string half = R"({"type":"user","message":{"content":"cut by a hole)";
  const struct {
    const char* name;
    std::vector<Piece> pieces;
    std::uint64_t size;  // 0: the end of the last piece
    std::uint64_t users;
  } cases[] = {
      {"a hole at the start", {{kHole, "\n" + some}}, 0, 2},
      {"a hole at the start, its line running on", {{kHole, "x\n" + some}}, 0, 2},
      {"a hole in the middle of a line",
       {{0, some + half}, {3 * kHole, "rest\"}}\n" + some}},
       0,
       4},
      {"a hole after a line feed, then a line",
       {{0, some}, {2 * kHole, user_line(3) + "\n" + some}},
       0,
       4},
      {"holes in a row, lines between them",
       {{0, some}, {2 * kHole, "\n" + some}, {4 * kHole, "\n" + some}},
       5 * kHole,
       6},
      {"a hole at the end", {{0, some + half}}, 3 * kHole, 2},
      {"a hole at the end after a whole line", {{0, some}}, 2 * kHole, 2},
      {"only a hole", {}, 2 * kHole, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t size =
        c.size > 0 ? c.size : c.pieces.back().at + c.pieces.back().text.size();
    MemoryFile dense, sparse;
    write_pieces(dense.fd(), c.pieces, size, false);
    write_pieces(sparse.fd(), c.pieces, size, true);
    ASSERT_LT(::lseek(sparse.fd(), 0, SEEK_HOLE), static_cast<off_t>(size));  // it has holes
    const SessionFileStats expected = read_whole(dense.fd());
    EXPECT_EQ(expected.user_count, c.users);
    EXPECT_EQ(read_whole(sparse.fd()), expected);
    for (std::uint64_t stretch : {1000u, 4096u, 100'000u, 1u << 20, 3u << 20}) {
      SCOPED_TRACE(stretch);
      EXPECT_EQ(read_in_stretches(sparse.fd(), size, stretch, false), expected);
      EXPECT_EQ(read_in_stretches(sparse.fd(), size, stretch, true), expected);
      for (const bool backwards : {false, true}) {
        EXPECT_EQ(read_in_stretches(
                      sparse.fd(), FileStretches::over_data(sparse.fd(), size, stretch), backwards),
                  expected);
      }
    }
  }
}

// Stretches are cut over the data a file holds: however large its holes, a file has as many
// stretches as its data fills, each starting at data, and no more than its blocks on disk fill.
TEST(TranscriptReader, StretchesFollowTheDataNotTheHoles) {
  constexpr std::uint64_t kPage = 4096, kGiB = 1 << 30;
  const std::string two_pages = lines_of_length(8, 1024);  // 8 KiB of lines
  const struct {
    const char* name;
    std::vector<Piece> pieces;
    std::uint64_t size;
    std::size_t stretches;  // of one page each
  } cases[] = {
      {"no hole: a page each", {{0, lines_of_length(25, 1000)}}, 25'000, 6},
      {"data between holes of a gibibyte",
       {{0, two_pages}, {kGiB, two_pages}, {2 * kGiB + kPage, two_pages}},
       3 * kGiB,
       6},
      {"two pages of data: one stretch", {{kGiB, two_pages}}, 2 * kGiB, 1},
      {"only a hole", {}, 3 * kGiB, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile file;
    write_pieces(file.fd(), c.pieces, c.size, true);
    std::uint64_t pages = 0;
    for (const Piece& piece : c.pieces) pages += (piece.text.size() + kPage - 1) / kPage;
    struct stat info;
    ASSERT_EQ(::fstat(file.fd(), &info), 0);
    if (static_cast<std::uint64_t>(info.st_blocks) * 512 != pages * kPage)
      GTEST_SKIP() << "memory files are kept in pages larger than 4 KiB here";
    const FileStretches stretches = FileStretches::over_data(file.fd(), c.size, kPage);
    EXPECT_EQ(stretches.count(), c.stretches);
    EXPECT_EQ(stretches.begin(0), 0u);
    for (std::size_t k = 1; k < stretches.count(); ++k) {
      EXPECT_EQ(::lseek(file.fd(), static_cast<off_t>(stretches.begin(k)), SEEK_DATA),
                static_cast<off_t>(stretches.begin(k)));
      EXPECT_GT(stretches.begin(k), stretches.begin(k - 1));
    }
  }
}

// A line, then a hole of petabytes (or as much as the file system allows): it used to cost a
// stretch with its bookkeeping for every few megabytes of the hole, and the refresh failed for
// want of memory. It reads as its lines, the hole as zero bytes.
TEST(TranscriptReader, AHugeSparseTranscriptCostsOnlyItsLines) {
  test::TempHome home;
  const std::string before = user_line(1) + "\n" + user_line(2) + "\n";
  const std::string after = "\n" + user_line(3) + "\n";
  const auto sparse = home.write(home.projects() / "sparse" / "s.jsonl", before);
  home.write(home.projects() / "dense" / "s.jsonl", before + after);
  bool made = false;
  for (const std::uint64_t size : {1ull << 50, 15ull << 40, 1ull << 40}) {  // 1 PiB, 15 TiB, 1 TiB
    if (::truncate(sparse.c_str(), static_cast<off_t>(size)) != 0) continue;
    const int fd = ::open(sparse.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    made = ::pwrite(fd, after.data(), after.size(), static_cast<off_t>(size - after.size())) ==
           static_cast<ssize_t>(after.size());
    ::close(fd);
    if (made) break;
  }
  if (!made) GTEST_SKIP() << "this file system cannot hold a sparse file of a terabyte";

  JsonlCache cache(4, 4096);
  cache.update();
  const auto& files = cache.file_stats();
  const SessionFileStats& dense = files.at((home.projects() / "dense" / "s.jsonl").string());
  EXPECT_EQ(dense.user_count, 3u);
  EXPECT_EQ(files.at(sparse.string()), dense);
}

// Several threads reading a sparse transcript, holes across many stretches, in the cache.
TEST(TranscriptReader, ASparseTranscriptReadsTheSameOnManyThreads) {
  test::TempHome home;
  constexpr std::uint64_t kHole = 1 << 20;
  const std::string some = user_line(1) + "\n" + user_line(2) + "\n";
  const std::vector<Piece> pieces = {{0, some + "{\"half"},
                                     {2 * kHole, "\n" + some},
                                     {4 * kHole + 10, some + user_line(3, 3 * kHole) + "\n" + some},
                                     {9 * kHole, some}};
  const std::uint64_t size = 11 * kHole;
  for (const bool holes : {false, true}) {
    const auto path = home.projects() / (holes ? "sparse" : "dense") / "s.jsonl";
    home.write(path, "");
    const int fd = ::open(path.c_str(), O_WRONLY);
    write_pieces(fd, pieces, size, holes);
    if (holes) {
      EXPECT_LT(::lseek(fd, 0, SEEK_HOLE), static_cast<off_t>(size));
    }
    ::close(fd);
  }
  for (std::uint64_t stretch : {4096u, 100'000u, 1u << 20}) {
    SCOPED_TRACE(stretch);
    JsonlCache cache(4, stretch);
    cache.update();
    const auto& files = cache.file_stats();
    const SessionFileStats& dense = files.at((home.projects() / "dense" / "s.jsonl").string());
    EXPECT_EQ(dense.user_count, 9u);
    EXPECT_EQ(files.at((home.projects() / "sparse" / "s.jsonl").string()), dense);
  }
}

// A file is read up to the size it had when it was looked at; what was appended since waits
// for the next reading.
// A read error used to end the reading as if the file ended there, so that a file failing on a
// network file system counted with part of its lines.
TEST(TranscriptReader, AReadErrorIsToldToTheFile) {
  const test::TempHome home;
  const int folder = ::open(home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const MemoryFile file(lines_of_length(10, 100));
  for (const std::uint64_t stretch : {1000u, 100u}) {  // one stretch; several
    SCOPED_TRACE(stretch);
    for (const int fd : {folder, file.fd()}) {
      TranscriptReader reader;
      FileStretches stretches(1000, stretch);
      for (std::size_t k = 0; k < stretches.count(); ++k) reader.read(fd, stretches, k);
      EXPECT_EQ(stretches.read_error(), fd == folder);  // reading a folder fails with EISDIR
    }
  }
  ::close(folder);
}

TEST(TranscriptReader, ReadsNoFurtherThanTheSizeGiven) {
  const std::string first = user_line(1) + "\n" + user_line(2, 5000) + "\n";
  const MemoryFile file(first + user_line(3) + "\n" + user_line(4));
  for (std::uint64_t stretch : {1000u, 4096u, 1u << 20}) {
    SCOPED_TRACE(stretch);
    for (bool backwards : {false, true})
      EXPECT_EQ(read_in_stretches(file.fd(), first.size(), stretch, backwards).user_count, 2u);
  }
}

// A stretch that started inside a line used to read on to that line's end, ignoring its own: a
// file without line feeds was read once per stretch, each holding the rest of the file.
TEST(TranscriptReader, AFileWithoutLineFeedsIsReadByManyThreadsInSmallStretches) {
  test::TempHome home;
  const std::string text = user_line(1) + "\n" + R"({"type":"user","message":{"content":"half)" +
                           std::string(16 << 20, '\0');
  const auto path = home.write(home.projects() / "p" / "crashed.jsonl", text);
  JsonlCache cache(4, 4096);
  cache.update();
  const SessionFileStats& file = cache.file_stats().at(path.string());
  EXPECT_TRUE(file.is_main);
  EXPECT_EQ(file.user_count, 1u);
}

}  // namespace
}  // namespace uvo
