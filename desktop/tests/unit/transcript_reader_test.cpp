// Reading transcript files in stretches: lines of any length, lines that cannot be JSON and files
// without a single line feed give the same result as one reading of the whole file, whatever
// the stretches and the order in which they are read.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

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
  ~MemoryFile() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

SessionFileStats read_whole(int fd) {
  TranscriptReader reader;
  SessionFileAccumulator all;
  reader.read(fd, all);
  return std::move(all).finish("s", true);
}

SessionFileStats read_in_stretches(int fd, std::uint64_t size, std::uint64_t stretch,
                                   bool backwards) {
  TranscriptReader reader;
  FileStretches stretches(size, stretch);
  const std::size_t count = stretches.count();
  for (std::size_t i = 0; i < count; ++i) reader.read(fd, stretches, backwards ? count - 1 - i : i);
  return std::move(stretches).join().finish("s", true);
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
