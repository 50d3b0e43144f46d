/*
 * Builds the content-security policy a page is served with, and the page body with its style-nonce
 * placeholders filled in. serve_page replaces each placeholder with a number from the caller's
 * generator and collects a matching 'nonce-N' source for it. compose_policy then parses the
 * configured policy, merges the script hashes into script-src and the nonces into style-src, puts
 * 'self' in front of any directive lacking it, and serializes the result. secure_random_u64 fills
 * a 64-bit number from getrandom.
 */
#include "runtime/page_policy.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "common/ascii.hpp"

namespace uvo::runtime {
namespace {

constexpr std::string_view kSelf = "'self'";
constexpr std::string_view kWhitespace = " \t\n\f\r";

// Empty or all-whitespace text gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhitespace);
  return text.substr(first, last - first + 1);
}

// Names match exactly; parse_policy lower-cases names, so a configured "Script-Src" is found as
// "script-src". The reference is used before the vector can grow again.
PolicyDirective& directive_named(std::vector<PolicyDirective>& directives, std::string_view name) {
  for (auto& directive : directives) {
    if (directive.name == name) return directive;
  }
  directives.push_back({std::string(name), {}});
  return directives.back();
}

// Sources already present, compared by exact text, are skipped, so a hash already in the
// configured policy is not doubled.
void add_sources(PolicyDirective& directive, const std::vector<std::string>& sources) {
  for (const auto& source : sources) {
    if (std::find(directive.sources.begin(), directive.sources.end(), source) ==
        directive.sources.end()) {
      directive.sources.push_back(source);
    }
  }
}

}  // namespace

std::vector<PolicyDirective> parse_policy(std::string_view policy) {
  std::vector<PolicyDirective> directives;
  std::size_t start = 0;
  // The <= keeps the piece after the last semicolon, or an empty policy, visited once; the break
  // at npos ends the loop. "a; b" gives the pieces "a" and " b".
  while (start <= policy.size()) {
    const auto semicolon = policy.find(';', start);
    const auto piece = trim(policy.substr(
        start, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - start));
    if (!piece.empty()) {
      PolicyDirective directive;
      std::size_t pos = 0;
      while (pos < piece.size()) {
        const auto token_start = piece.find_first_not_of(kWhitespace, pos);
        if (token_start == std::string_view::npos) break;
        // min turns npos, meaning the token runs to the end, into piece.size().
        const auto token_end =
            std::min(piece.find_first_of(kWhitespace, token_start), piece.size());
        const auto token = piece.substr(token_start, token_end - token_start);
        // The first token is the name, lower-cased; later tokens are kept as written.
        if (directive.name.empty())
          directive.name = ascii_lower(token);
        else
          directive.sources.emplace_back(token);
        pos = token_end;
      }
      const bool repeated =
          std::any_of(directives.begin(), directives.end(),
                      [&](const PolicyDirective& d) { return d.name == directive.name; });
      if (!repeated) directives.push_back(std::move(directive));
    }
    if (semicolon == std::string_view::npos) break;
    start = semicolon + 1;
  }
  return directives;
}

std::string serialize_policy(const std::vector<PolicyDirective>& directives) {
  std::string out;
  for (const auto& directive : directives) {
    // Example: default-src ['self'] and img-src [] give "default-src 'self'; img-src".
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) out += " " + source;
  }
  return out;
}

std::string compose_policy(std::string_view configured,
                           const std::vector<std::string>& script_sources,
                           const std::vector<std::string>& style_sources) {
  auto directives = parse_policy(configured);
  // Empty lists create no directive.
  if (!script_sources.empty())
    add_sources(directive_named(directives, "script-src"), script_sources);
  if (!style_sources.empty()) add_sources(directive_named(directives, "style-src"), style_sources);
  for (auto& directive : directives) {
    // Keywords are case-insensitive; 'self' goes first so the page's own origin always loads.
    const bool has_self = std::any_of(directive.sources.begin(), directive.sources.end(),
                                      [](const std::string& s) { return ascii_lower(s) == kSelf; });
    // Example: "img-src data:" becomes "img-src 'self' data:", while "script-src 'SELF'" is left
    // as it is.
    if (!has_self) directive.sources.insert(directive.sources.begin(), std::string(kSelf));
  }
  return serialize_policy(directives);
}

ServedPage serve_page(std::string html, std::string_view configured_policy,
                      const std::vector<std::string_view>& script_hashes,
                      const std::function<std::uint64_t()>& next_random) {
  std::vector<std::string> style_sources;
  std::string body;
  body.reserve(html.size());
  std::size_t pos = 0;
  while (true) {
    // The search runs over the unchanged html, so inserted nonces are never rescanned.
    const auto found = html.find(kStyleNoncePlaceholder, pos);
    if (found == std::string::npos) break;
    // One generator call per occurrence: two placeholders give two nonces, as decimal text, and
    // two 'nonce-N' sources.
    const auto nonce = std::to_string(next_random());
    body.append(html, pos, found - pos);
    body += nonce;
    style_sources.push_back("'nonce-" + nonce + "'");
    pos = found + kStyleNoncePlaceholder.size();
  }
  // The tail after the last placeholder, or all of html when there is none.
  body.append(html, pos, std::string::npos);
  std::vector<std::string> script_sources(script_hashes.begin(), script_hashes.end());
  return {std::move(body), compose_policy(configured_policy, script_sources, style_sources)};
}

std::uint64_t secure_random_u64() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked, so it loops until all eight are filled; EINTR
  // retries and any other failure throws.
  while (filled < sizeof value) {
    const auto got = ::getrandom(bytes + filled, sizeof value - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the system random source failed");
    }
    filled += static_cast<std::size_t>(got);
  }
  return value;
}

}  // namespace uvo::runtime
