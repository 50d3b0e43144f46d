#include "shell/core/env_file.hpp"

#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "common/log.hpp"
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

// The size of the process environment as the kernel counts it for a started program, kept up to
// date as pairs are set.
class EnvironmentSize {
 public:
  EnvironmentSize() {
    for (char** entry = environ; entry && *entry; ++entry) {
      const std::string_view text(*entry);
      const std::size_t bytes = text.size() + 1;
      total_ += bytes + sizeof(char*);
      const std::size_t equals = text.find('=');
      if (equals != std::string_view::npos) entries_[std::string(text.substr(0, equals))] = bytes;
    }
  }

  // The total once `key` holds a string of `bytes`.
  std::size_t total_with(const std::string& key, std::size_t bytes) const {
    const auto found = entries_.find(key);
    return found == entries_.end() ? total_ + bytes + sizeof(char*)
                                   : total_ - found->second + bytes;
  }

  void set(const std::string& key, std::size_t bytes) {
    total_ = total_with(key, bytes);
    entries_[key] = bytes;
  }

 private:
  std::unordered_map<std::string, std::size_t> entries_;
  std::size_t total_ = 0;
};

void log_refusal(std::size_t refused, const std::string& key, const char* reason) {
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

std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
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
    pairs.emplace_back(std::string(trim_unicode_space(line.substr(0, equals))),
                       std::string(trim_unicode_space(line.substr(equals + 1))));
  }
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
    EnvironmentSize size;
    std::size_t refused = 0;
    for (const auto& [key, value] : parse_env_text(*text)) {
      // The environment cannot hold these; skipping them keeps start-up going.
      if (key.empty() || key.find('\0') != std::string::npos ||
          value.find('\0') != std::string::npos) {
        continue;
      }
      const std::size_t bytes = key.size() + 1 + value.size() + 1;  // "NAME=value" and its NUL
      if (bytes > limits.max_entry_bytes) {
        log_refusal(++refused, key, "the pair is too long to pass to a started program");
        continue;
      }
      if (size.total_with(key, bytes) > limits.max_total_bytes) {
        log_refusal(++refused, key,
                    "the environment would grow too large to pass to a started program");
        continue;
      }
      if (::setenv(key.c_str(), value.c_str(), 1) == 0) size.set(key, bytes);
    }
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
