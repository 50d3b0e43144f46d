// Finding a page's inline scripts and the policy hash source that admits each one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace uvo::tools {

// The exact text between <script ...> and </script> of every script element without a src
// attribute, in document order. Tag and attribute names are matched in any letter case.
std::vector<std::string> inline_scripts(std::string_view html);

// "'sha256-" + base64(SHA-256(text)) + "'".
std::string sha256_hash_source(std::string_view text);

}  // namespace uvo::tools
