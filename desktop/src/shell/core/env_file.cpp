#include "shell/core/env_file.hpp"

#include <simdjson.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <system_error>

#include "common/read_file.hpp"
#include "shell/core/utf8.hpp"

namespace uvo {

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

    for (const auto& [key, value] : parse_env_text(*text)) {
      // The environment cannot hold these; skipping them keeps start-up going.
      if (key.empty() || key.find('\0') != std::string::npos ||
          value.find('\0') != std::string::npos) {
        continue;
      }
      ::setenv(key.c_str(), value.c_str(), 1);
    }
    return;
  }
}

void load_env_file() {
  load_env_file_from(env_file_candidates());
}

}  // namespace uvo
