// PSS and USS of a group of processes as if nothing outside the group ran on the machine.
//
//   group_memory PID...
//
// The kernel's PSS divides each page among every process mapping it, and its USS counts the pages
// no one else maps, so both fall when an unrelated program maps the same libraries: on a busy
// machine two runs of the same program can differ by half. Here each resident page (by physical
// frame, from /proc/<pid>/pagemap) is divided only among the mappings the listed processes hold,
// so the figures are those of the group alone, whatever else is running. Reading the frames needs
// CAP_SYS_ADMIN (the frames read as 0 otherwise, which is reported as an error).
//
// Prints one line per process, "<pid> <PSS KiB> <USS KiB>", then "total <PSS KiB> <USS KiB>".
// A process that ends while read is left out with a note on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Range {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// The mappings holding at least one resident page: the web process reserves gigabytes of address
// space that it never touches, and reading their page table entries would cost seconds.
bool resident_ranges(const std::string& pid, std::vector<Range>& out) {
  std::ifstream smaps("/proc/" + pid + "/smaps");
  if (!smaps) return false;
  std::string line;
  Range current;
  while (std::getline(smaps, line)) {
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        line.find_first_not_of("0123456789abcdef") == dash) {
      current.start = std::stoull(line.substr(0, dash), nullptr, 16);
      current.end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
    } else if (line.rfind("Rss:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      std::uint64_t kib = 0;
      fields >> kib;
      if (kib > 0) out.push_back(current);
    }
  }
  return true;
}

// The physical frames of the resident pages of `ranges`, one entry per mapped page.
bool resident_frames(const std::string& pid, const std::vector<Range>& ranges, long page_size,
                     std::vector<std::uint64_t>& frames) {
  const int fd = open(("/proc/" + pid + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr std::uint64_t kPresent = 1ULL << 63;
  constexpr std::uint64_t kFrameMask = (1ULL << 55) - 1;
  std::vector<std::uint64_t> entries(1 << 16);
  bool ok = true;
  for (const auto& range : ranges) {
    for (std::uint64_t page = range.start / page_size; ok && page < range.end / page_size;) {
      const auto count = std::min<std::uint64_t>(entries.size(), range.end / page_size - page);
      const auto bytes = pread(fd, entries.data(), count * sizeof(std::uint64_t),
                               static_cast<off_t>(page * sizeof(std::uint64_t)));
      if (bytes <= 0) {
        ok = false;
        break;
      }
      const auto read = static_cast<std::uint64_t>(bytes) / sizeof(std::uint64_t);
      for (std::uint64_t i = 0; i < read; ++i)
        if (entries[i] & kPresent) frames.push_back(entries[i] & kFrameMask);
      page += read;
    }
  }
  close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: group_memory PID...\n");
    return 2;
  }
  const long page_size = sysconf(_SC_PAGESIZE);
  std::vector<std::string> pids;
  std::vector<std::vector<std::uint64_t>> frames;
  for (int i = 1; i < argc; ++i) {
    std::vector<Range> ranges;
    std::vector<std::uint64_t> own;
    if (!resident_ranges(argv[i], ranges) || !resident_frames(argv[i], ranges, page_size, own)) {
      std::fprintf(stderr, "group_memory: process %s is gone or unreadable; left out\n", argv[i]);
      continue;
    }
    pids.emplace_back(argv[i]);
    frames.push_back(std::move(own));
  }

  std::unordered_map<std::uint64_t, std::uint32_t> mappings;
  bool any_frame = false;
  for (const auto& own : frames)
    for (const auto frame : own) {
      ++mappings[frame];
      any_frame = any_frame || frame != 0;
    }
  if (!frames.empty() && !any_frame) {
    std::fprintf(stderr, "group_memory: physical frames are hidden (needs CAP_SYS_ADMIN)\n");
    return 1;
  }

  const double page_kib = static_cast<double>(page_size) / 1024;
  double total_pss = 0;
  double total_uss = 0;
  for (std::size_t p = 0; p < pids.size(); ++p) {
    double pss = 0;
    double uss = 0;
    for (const auto frame : frames[p]) {
      const auto shared_by = mappings[frame];
      pss += page_kib / shared_by;
      if (shared_by == 1) uss += page_kib;
    }
    std::printf("%s %.0f %.0f\n", pids[p].c_str(), pss, uss);
    total_pss += pss;
    total_uss += uss;
  }
  std::printf("total %.0f %.0f\n", total_pss, total_uss);
  return 0;
}
