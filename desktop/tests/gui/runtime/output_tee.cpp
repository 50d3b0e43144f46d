#include "output_tee.hpp"

#include <unistd.h>

#include <cstdio>

OutputTee::OutputTee(int fd) : fd_(fd) {
  int fds[2];
  if (pipe(fds) != 0) return;
  std::fflush(nullptr);
  original_ = dup(fd_);
  dup2(fds[1], fd_);
  close(fds[1]);
  read_end_ = fds[0];
  reader_ = std::thread([this] {
    char chunk[4096];
    ssize_t got;
    while ((got = read(read_end_, chunk, sizeof chunk)) > 0) {
      if (write(original_, chunk, static_cast<size_t>(got)) < 0) {
        // Passing through is best effort; the buffer is what the test reads.
      }
      std::lock_guard<std::mutex> hold(mutex_);
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  });
}

OutputTee::~OutputTee() {
  // Child processes may keep the pipe open: detach rather than wait for end of file.
  if (reader_.joinable()) reader_.detach();
}

std::string OutputTee::captured() {
  std::fflush(nullptr);
  std::lock_guard<std::mutex> hold(mutex_);
  return buffer_;
}
