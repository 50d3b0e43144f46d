#include "read_floor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace uvo::bench {
namespace {

constexpr std::uint64_t kRangeBytes = 16ull << 20;
constexpr std::size_t kBufferBytes = 1 << 20;

struct ReadRange {
  const DiscoveredTranscript* file;
  std::uint64_t offset;
  std::uint64_t length;
};

std::uint64_t read_range(const ReadRange& range, char* buffer) {
  const int fd = ::open(range.file->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::uint64_t done = 0;
  while (done < range.length) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBufferBytes, range.length - done));
    const ssize_t got = ::pread(fd, buffer, want, static_cast<off_t>(range.offset + done));
    if (got <= 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  return done;
}

}  // namespace

std::uint64_t total_bytes(const std::vector<DiscoveredTranscript>& files) {
  std::uint64_t sum = 0;
  for (const DiscoveredTranscript& file : files) sum += file.meta ? file.meta->size : 0;
  return sum;
}

ReadFloor measure_read_floor(const std::vector<DiscoveredTranscript>& files, unsigned threads) {
  std::vector<ReadRange> ranges;
  for (const DiscoveredTranscript& file : files) {
    if (!file.meta) continue;
    const std::uint64_t size = file.meta->size;
    std::uint64_t offset = 0;
    do {
      const std::uint64_t length = std::min(kRangeBytes, size - offset);
      ranges.push_back({&file, offset, length});
      offset += length;
    } while (offset < size);
  }
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const ReadRange& a, const ReadRange& b) { return a.length > b.length; });

  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> bytes{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::max(1u, threads); ++t) {
    workers.emplace_back([&] {
      const auto buffer = std::make_unique<char[]>(kBufferBytes);
      std::uint64_t mine = 0;
      for (std::size_t i = next++; i < ranges.size(); i = next++)
        mine += read_range(ranges[i], buffer.get());
      bytes += mine;
    });
  }
  for (std::thread& worker : workers) worker.join();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          bytes.load()};
}

}  // namespace uvo::bench
