// Copies everything written to standard error (including by child processes such as WebKit's
// web process, which inherit the descriptor) into a buffer the test can search, while still
// passing it through.
#pragma once

#include <mutex>
#include <string>
#include <thread>

class StderrTee {
 public:
  StderrTee();
  ~StderrTee();
  std::string captured();

 private:
  int original_ = -1;
  int read_end_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string buffer_;
};
