// The content-security policy a page is served with: the configured policy plus the page's
// script hashes, a fresh style nonce per placeholder, and 'self' in every directive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace uvo::runtime {

// The text a page writes where its style element's nonce goes: <style nonce="{{UVO_STYLE_NONCE}}">.
inline constexpr std::string_view kStyleNoncePlaceholder = "{{UVO_STYLE_NONCE}}";

struct PolicyDirective {
  std::string name;
  std::vector<std::string> sources;
};

// Splits "a b; c d" into directives; empty directives are dropped, a repeated directive keeps
// its first occurrence (as browsers do).
std::vector<PolicyDirective> parse_policy(std::string_view policy);
std::string serialize_policy(const std::vector<PolicyDirective>& directives);

// Adds 'self' first where a directive lacks it, `script_sources` to script-src and
// `style_sources` to style-src (each directive created when missing).
std::string compose_policy(std::string_view configured,
                           const std::vector<std::string>& script_sources,
                           const std::vector<std::string>& style_sources);

struct ServedPage {
  std::string body;
  std::string policy;
};

// Replaces every style-nonce placeholder in `html` by a fresh number from `next_random` (one per
// occurrence) and composes the policy that admits the page's hashed scripts and those nonces.
ServedPage serve_page(std::string html, std::string_view configured_policy,
                      const std::vector<std::string_view>& script_hashes,
                      const std::function<std::uint64_t()>& next_random);

// A number from the operating system's random source.
std::uint64_t secure_random_u64();

}  // namespace uvo::runtime
