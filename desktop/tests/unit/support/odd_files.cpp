/*
 * Names and creates the odd objects that tests put where the program expects a small regular file.
 * odd_file_name labels a kind for test output, and make_odd_file builds it at a path, throwing
 * runtime_error when creation fails.
 */
#include "support/odd_files.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace uvo::test {

std::string_view odd_file_name(OddFile kind) {
  switch (kind) {
    case OddFile::kFifo:
      return "FIFO";
    case OddFile::kLinkToDevZero:
      return "link to /dev/zero";
    case OddFile::kHugeSparse:
      return "1 GiB file";
  }
  return "?";
}

void make_odd_file(const std::filesystem::path& path, OddFile kind) {
  switch (kind) {
    case OddFile::kFifo:
      if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path.string());
      return;
    case OddFile::kLinkToDevZero:
      std::filesystem::create_symlink("/dev/zero", path);
      return;
    case OddFile::kHugeSparse:
      if (FILE* file = std::fopen(path.c_str(), "w")) {
        std::fclose(file);
        // The file is first created empty, then extended to 1 << 30 = 1073741824 bytes without
        // writing the zeros.
        std::filesystem::resize_file(path, std::uintmax_t{1} << 30);
        return;
      }
      break;
  }
  throw std::runtime_error("cannot make " + path.string());
}

}  // namespace uvo::test
