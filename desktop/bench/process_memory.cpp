/*
 * Finds the line of /proc/self/status named exactly key followed by a colon and parses its number;
 * stoull skips the spaces and stops at the unit.
 */
#include "process_memory.hpp"

#include <fstream>
#include <string>

namespace uvo::bench {

std::uint64_t proc_status_kib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
        line[key.size()] == ':') {
      return std::stoull(line.substr(key.size() + 1));
    }
  }
  return 0;
}

}  // namespace uvo::bench
