/*
 * Parses a semantic version into a SemVer by peeling parts off from the right. Build metadata is
 * taken after the first `+`, then a pre-release after the first `-` of what is left, then three
 * dot-separated numbers. Each failure returns an error text that quotes the whole input.
 */
#include "runtime/semver.hpp"

#include <charconv>

namespace uvo::runtime {
namespace {

// True for one or more dot-separated identifiers of ASCII letters, digits and `-`. An empty text
// or an empty identifier, as in "a..b" or "rc.", fails.
bool is_identifier_list(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    const auto part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (const char c : part) {
      const bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool parse_number(std::string_view text, std::uint64_t& out) {
  // Refuses a leading zero ("01") but accepts "0". from_chars must consume every character, so
  // "1x", a sign or a value above the uint64 range all fail.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer version;
  auto core = text;
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (!is_identifier_list(version.build))
      return Result<SemVer>::err("invalid build metadata in version \"" + std::string(text) + "\"");
  }
  // The search runs only on the text before any `+`, so in "1.0.0+build-5" the dash stays in the
  // build metadata.
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (!is_identifier_list(version.pre_release))
      return Result<SemVer>::err("invalid pre-release in version \"" + std::string(text) + "\"");
  }
  const auto first = core.find('.');
  const auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos || !parse_number(core.substr(0, first), version.major) ||
      !parse_number(core.substr(first + 1, second - first - 1), version.minor) ||
      !parse_number(core.substr(second + 1), version.patch)) {
    return Result<SemVer>::err("invalid version \"" + std::string(text) +
                               "\": expected major.minor.patch");
  }
  return Result<SemVer>::ok(std::move(version));
}

}  // namespace uvo::runtime
