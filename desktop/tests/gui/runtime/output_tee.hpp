// Copies everything written to one of this process's descriptors (standard output, say),
// including by child processes such as WebKit's web process, which inherit it, into a buffer the
// test can search, while still passing it through.
#pragma once

#include <mutex>
#include <string>
#include <thread>

class OutputTee {
 public:
  explicit OutputTee(int fd);
  ~OutputTee();
  std::string captured();

 private:
  int fd_;
  int original_ = -1;
  int read_end_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string buffer_;
};
