/*
 * Raises the open-descriptor soft limit once at start-up and records the starting value, which
 * descriptor_limit_at_start hands back only when the raise succeeded.
 */
#include "common/descriptor_limit.hpp"

#include <atomic>
#include <string>

#include "common/log.hpp"

namespace uvo {
namespace {

// Written once at start-up, before other threads exist; read by whichever thread starts a program.
std::atomic<bool> raised{false};
// A plain value published by the release store to `raised`: a reader sees it only after its
// acquire load of `raised` returns true.
rlim_t soft_at_start = 0;

std::string limit_text(rlim_t limit) {
  return limit == RLIM_INFINITY ? "unlimited" : std::to_string(limit);
}

}  // namespace

void raise_descriptor_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t start = limit.rlim_cur;
  bool changed = false;
  // When soft already equals hard (both unlimited included), nothing is tried and `changed` stays
  // false.
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit wanted = limit;
    wanted.rlim_cur = limit.rlim_max;
    changed = ::setrlimit(RLIMIT_NOFILE, &wanted) == 0;
    if (changed) limit = wanted;
  }
  soft_at_start = start;
  raised.store(changed, std::memory_order_release);
  // Checks the limit now in force, raised or not: a hard limit of 32 leaves 32 and logs the error.
  if (limit.rlim_cur < kDescriptorsNeeded) {
    log::error(log::kAppTarget, "[limits] the limit of open files is " +
                                    limit_text(limit.rlim_cur) +
                                    " and cannot be raised (ulimit -Hn); the program needs " +
                                    std::to_string(kDescriptorsNeeded) +
                                    " and may fail to start, to read transcripts or to save "
                                    "its files");
  }
}

std::optional<rlim_t> descriptor_limit_at_start() {
  if (!raised.load(std::memory_order_acquire)) return std::nullopt;
  return soft_at_start;
}

}  // namespace uvo
