#include "shell/core/env_file.hpp"

#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "common/log.hpp"
#include "common/program_environment.hpp"
#include "common/read_file.hpp"
#include "common/text_excerpt.hpp"
#include "shell/core/utf8.hpp"

extern char** environ;

namespace uvo {
namespace {

// The kernel's longest single argument or environment string, in pages.
constexpr std::size_t kMaxEntryPages = 32;
// Whatever the stack limit allows, the kernel passes no more than three quarters of its default
// 8 MiB stack limit as arguments and environment.
constexpr std::size_t kKernelTotalCap = 6 * 1024 * 1024;
// The smallest total the kernel ever grants.
constexpr std::size_t kKernelTotalFloor = 128 * 1024;
// Room kept for the arguments of started programs: an address handed to the browser may be as
// long as one environment string, and helpers add variables of their own.
constexpr std::size_t kChildArgumentReserve = 256 * 1024;
// More refused keys than this are counted, not named, so a huge file cannot flood the log.
constexpr std::size_t kNamedRefusals = 10;

// The environment as it will be once the accepted pairs are set, and its size as the kernel
// counts it for a started program. Names and values point into the environment and the file's
// text, neither of which changes meanwhile.
class PlannedEnvironment {
 public:
  PlannedEnvironment() {
    for (char** entry = environ; entry && *entry; ++entry) {
      const std::string_view text(*entry);
      const std::size_t bytes = text.size() + 1;
      total_ += bytes + sizeof(char*);
      const std::size_t equals = text.find('=');
      if (equals != std::string_view::npos) entries_.try_emplace(text.substr(0, equals), bytes);
    }
  }

  // The total once `key` holds a string of `bytes`.
  std::size_t total_with(std::string_view key, std::size_t bytes) const {
    const auto found = entries_.find(key);
    return found == entries_.end() ? total_ + bytes + sizeof(char*)
                                   : total_ - found->second.bytes + bytes;
  }

  // A later pair of the same key replaces an earlier one in its place.
  void accept(std::string_view key, std::string_view value) {
    const std::size_t bytes = key.size() + 1 + value.size() + 1;
    total_ = total_with(key, bytes);
    Entry& entry = entries_[key];
    entry.bytes = bytes;
    if (entry.accepted_at == kNotAccepted) {
      entry.accepted_at = accepted_.size();
      accepted_.emplace_back(key, value);
    } else {
      accepted_[entry.accepted_at].second = value;
    }
  }

  const std::vector<std::pair<std::string_view, std::string_view>>& accepted() const {
    return accepted_;
  }

 private:
  static constexpr std::size_t kNotAccepted = static_cast<std::size_t>(-1);
  struct Entry {
    std::size_t bytes = 0;
    std::size_t accepted_at = kNotAccepted;
  };
  std::unordered_map<std::string_view, Entry> entries_;
  std::vector<std::pair<std::string_view, std::string_view>> accepted_;
  std::size_t total_ = 0;
};

void log_refusal(std::size_t refused, std::string_view key, const char* reason) {
  if (refused <= kNamedRefusals) {
    log::warn(log::kAppTarget, "[env] " + text_excerpt(key) + " from .env is not set: " + reason);
  }
}

}  // namespace

ChildEnvironmentLimits child_environment_limits() {
  const long page = ::sysconf(_SC_PAGESIZE);
  const long arg_max = ::sysconf(_SC_ARG_MAX);
  const std::size_t total = arg_max > 0
                                ? std::clamp<std::size_t>(static_cast<std::size_t>(arg_max),
                                                          kKernelTotalFloor, kKernelTotalCap)
                                : kKernelTotalFloor;
  return {kMaxEntryPages * static_cast<std::size_t>(page > 0 ? page : 4096),
          total > kChildArgumentReserve ? total - kChildArgumentReserve : 0};
}

std::vector<std::filesystem::path> env_file_candidates() {
  std::vector<std::filesystem::path> candidates;
  std::error_code ec;
  const std::filesystem::path current = std::filesystem::current_path(ec);
  if (!ec && !current.empty()) candidates.push_back(current / ".env");
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && executable.has_parent_path()) candidates.push_back(executable.parent_path() / ".env");
  return candidates;
}

namespace {

// Calls `pair` with each pair of a ".env" text in file order (see parse_env_text): a file of
// many pairs is not copied into a list first.
void for_each_env_pair(std::string_view text,
                       const std::function<void(std::string_view, std::string_view)>& pair) {
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    const std::size_t next = line_end == std::string_view::npos ? text.size() : line_end + 1;
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view line = text.substr(line_start, line_end - line_start);
    line_start = next;
    // Trimming also takes the carriage return of a CRLF line ending.
    line = trim_unicode_space(line);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    pair(trim_unicode_space(line.substr(0, equals)), trim_unicode_space(line.substr(equals + 1)));
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for_each_env_pair(text, [&pairs](std::string_view key, std::string_view value) {
    pairs.emplace_back(key, value);
  });
  return pairs;
}

void load_env_file_from(const std::vector<std::filesystem::path>& candidates) {
  for (const std::filesystem::path& candidate : candidates) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0) continue;

    // This candidate is chosen whatever the read below gives (a folder cannot be read).
    const std::optional<std::string> text = read_whole_file(candidate);
    if (!text || !simdjson::validate_utf8(text->data(), text->size())) return;

    const ChildEnvironmentLimits limits = child_environment_limits();
    // The pairs are settled first and then set in one pass: setting each in turn scans the whole
    // environment, which a file of many pairs made cost minutes.
    PlannedEnvironment planned;
    std::size_t refused = 0;
    for_each_env_pair(*text, [&](std::string_view key, std::string_view value) {
      // The environment cannot hold these; skipping them keeps start-up going.
      if (key.empty() || key.find('\0') != std::string_view::npos ||
          value.find('\0') != std::string_view::npos) {
        return;
      }
      const std::size_t bytes = key.size() + 1 + value.size() + 1;  // "NAME=value" and its NUL
      if (bytes > limits.max_entry_bytes) {
        log_refusal(++refused, key, "the pair is too long to pass to a started program");
        return;
      }
      if (planned.total_with(key, bytes) > limits.max_total_bytes) {
        log_refusal(++refused, key,
                    "the environment would grow too large to pass to a started program");
        return;
      }
      planned.accept(key, value);
    });
    set_environment(planned.accepted());
    if (refused > kNamedRefusals) {
      log::warn(log::kAppTarget, "[env] " + std::to_string(refused - kNamedRefusals) +
                                     " further keys from .env are not set: too large to pass "
                                     "to a started program");
    }
    return;
  }
}

void load_env_file() {
  load_env_file_from(env_file_candidates());
}

}  // namespace uvo
