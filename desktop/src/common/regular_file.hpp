// Opening a file that may have been swapped for something else (a FIFO, a device, a folder)
// without waiting on it: the program reads and writes regular files only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace uvo {

struct RegularFile {
  int fd = -1;             // open on success; the caller closes it
  std::uint64_t size = 0;  // at opening
  int error = 0;           // on failure: errno, or 0 when the path names no regular file

  bool is_open() const { return fd >= 0; }
  std::string error_text() const;
};

// Opens `path` with `flags` (O_CLOEXEC, O_NONBLOCK and O_NOCTTY added, so a FIFO cannot hold the
// call) and keeps the descriptor only when it names a regular file, with O_NONBLOCK cleared again.
RegularFile open_regular_file(const std::filesystem::path& path, int flags, mode_t mode = 0644);

}  // namespace uvo
