/*
 * Reads a whole regular file into a string. open_regular_file rejects anything that is not a
 * regular file and reports its size, and the file is then read in 16 KiB chunks until end of file;
 * every failure returns through fail() with a reason.
 */
#include "common/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/regular_file.hpp"

namespace uvo {
namespace {

// The reason is stored only when the caller asked for one; nullopt is always returned, so each
// failure path is a single return.
std::optional<std::string> fail(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return std::nullopt;
}

// Closes the descriptor on every way out.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::string* error,
                                           std::size_t max_bytes) {
  const RegularFile file = open_regular_file(path, O_RDONLY);
  if (!file.is_open()) return fail(error, file.error_text());
  const int fd = file.fd;
  // Closes fd on every return below, including the early ones.
  const FdCloser closer{fd};
  const auto too_large = [&] {
    return fail(error, "larger than " + std::to_string(max_bytes) + " bytes");
  };
  // This check comes before the reserve, so reserve never asks for more than max_bytes.
  if (file.size > max_bytes) return too_large();

  std::string content;
  content.reserve(static_cast<std::size_t>(file.size));
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // The read was interrupted before any byte arrived, so it is retried.
      if (errno == EINTR) continue;
      return fail(error, std::strerror(errno));
    }
    if (got == 0) break;
    // The file may grow while it is read.
    if (static_cast<std::size_t>(got) > max_bytes - content.size()) return too_large();
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

}  // namespace uvo
