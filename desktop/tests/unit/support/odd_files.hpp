// Things other than a small regular file that can stand where the program expects one of its
// own files, and a guard that ends a test program which blocks on one of them.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string_view>

namespace uvo::test {

enum class OddFile {
  kFifo,           // opening it for reading waits for a writer, for writing waits for a reader
  kLinkToDevZero,  // endless zeros
  kHugeSparse,     // 1 GiB of zeros, taking no disk space
};
inline constexpr OddFile kOddFiles[] = {OddFile::kFifo, OddFile::kLinkToDevZero,
                                        OddFile::kHugeSparse};

std::string_view odd_file_name(OddFile kind);
// Creates `kind` at `path` (its folder must exist).
void make_odd_file(const std::filesystem::path& path, OddFile kind);

// Kills the test program (SIGALRM) when it is still inside the guarded scope after `seconds`:
// a call that blocks on a FIFO fails the test instead of hanging it.
class HangGuard {
 public:
  explicit HangGuard(unsigned seconds = 20) { ::alarm(seconds); }
  ~HangGuard() { ::alarm(0); }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
};

}  // namespace uvo::test
