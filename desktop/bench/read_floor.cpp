/*
 * Times two baselines for reading transcripts: copying their bytes with pread into per-worker
 * buffers, and loading every byte through a private memory map. measure_read_floor cuts each file
 * into ranges, puts the longest first and hands them to parallel_for, adding the bytes read into
 * an atomic. measure_mapped_read gives each task one whole file and ORs its bytes into an atomic
 * so the loads are kept. Both time only the parallel part, with the steady clock.
 */
#include "read_floor.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#include "common/parallel_for.hpp"

namespace uvo::bench {
namespace {

// A 40 MiB file becomes ranges of 16, 16 and 8 MiB.
constexpr std::uint64_t kRangeBytes = 16ull << 20;
constexpr std::size_t kBufferBytes = 1 << 20;

struct ReadRange {
  const DiscoveredTranscript* file;
  std::uint64_t offset;
  std::uint64_t length;
};

// Each range opens the file itself and returns the bytes it really read, which comes out short
// when the file shrank or a read failed; the caller compares the sum with the sizes.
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
    // The do-while yields one zero-length range for an empty file, so it still becomes a task that
    // reads nothing.
    do {
      const std::uint64_t length = std::min(kRangeBytes, size - offset);
      ranges.push_back({&file, offset, length});
      offset += length;
    } while (offset < size);
  }
  // Longest ranges first, so no large range is left to start last; the stable sort keeps the file
  // order among equal lengths.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const ReadRange& a, const ReadRange& b) { return a.length > b.length; });

  // The engine's own helper threads, so that neither side pays for starting threads.
  std::vector<std::unique_ptr<char[]>> buffers(worker_count(ranges.size(), threads));
  std::atomic<std::uint64_t> bytes{0};
  const auto start = std::chrono::steady_clock::now();
  parallel_for(ranges.size(), threads, [&](std::size_t i, std::size_t worker) {
    // Each worker allocates its buffer the first time it runs a range, so idle workers allocate
    // nothing; the bytes are left uninitialized because pread overwrites them.
    if (!buffers[worker]) buffers[worker] = std::make_unique_for_overwrite<char[]>(kBufferBytes);
    bytes += read_range(ranges[i], buffers[worker].get());
  });
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          bytes.load()};
}

MappedRead measure_mapped_read(const std::vector<DiscoveredTranscript>& files, unsigned threads) {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> bits{0};
  const auto start = std::chrono::steady_clock::now();
  parallel_for(files.size(), threads, [&](std::size_t i) {
    const DiscoveredTranscript& file = files[i];
    if (!file.meta || file.meta->size == 0) return;
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const std::size_t size = file.meta->size;
    // The descriptor is closed right after mmap; the mapping stays valid without it.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return;
    // Every byte is loaded; the result is kept so that the loads cannot be left out.
    const char* data = static_cast<const char*>(mapped);
    std::uint64_t seen = 0;
    std::size_t at = 0;
    // Eight bytes at a time through memcpy, which needs no alignment, then the rest one by one: a
    // 13-byte file takes one word and five single bytes.
    for (; at + 8 <= size; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, data + at, 8);
      seen |= word;
    }
    for (; at < size; ++at) seen |= static_cast<unsigned char>(data[at]);
    ::munmap(mapped, size);
    bits |= seen;
    bytes += size;
  });
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          bytes.load(), bits.load()};
}

}  // namespace uvo::bench
