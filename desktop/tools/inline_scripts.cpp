/*
 * Finds the inline script bodies of an HTML page and turns text into a SHA-256 hash source. Tags
 * are searched in a lower-cased copy of the page, while bodies are cut from the original text at
 * the offsets found there, so their case is kept. Scripts with a src attribute are skipped, and
 * scanning stops at the first opening tag or body left unclosed.
 */
#include "inline_scripts.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "common/ascii.hpp"

namespace uvo::tools {
namespace {

// True when the opening tag's attribute text (already lower-cased) names a src attribute.
bool has_src_attribute(std::string_view text) {
  std::size_t pos = 0;
  while ((pos = text.find("src", pos)) != std::string::npos) {
    // A match must begin an attribute name and, after any spaces, end at '=', '/', '>' or the
    // text's end, so "data-src" and "srcset" do not count.
    const bool starts_name = pos == 0 || std::isspace(static_cast<unsigned char>(text[pos - 1]));
    std::size_t after = pos + 3;
    while (after < text.size() && std::isspace(static_cast<unsigned char>(text[after]))) ++after;
    const bool ends_name =
        after >= text.size() || text[after] == '=' || text[after] == '/' || text[after] == '>';
    if (starts_name && ends_name) return true;
    pos += 3;
  }
  return false;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  const std::string folded = ascii_lower(html);
  std::vector<std::string> scripts;
  std::size_t pos = 0;
  while ((pos = folded.find("<script", pos)) != std::string::npos) {
    const std::size_t name_end = pos + 7;
    if (name_end < folded.size() && !std::isspace(static_cast<unsigned char>(folded[name_end])) &&
        folded[name_end] != '>') {
      pos = name_end;  // "<scripts", "<script-x": another element
      continue;
    }
    const std::size_t tag_end = folded.find('>', name_end);
    if (tag_end == std::string::npos) break;
    const std::size_t close = folded.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    if (!has_src_attribute(std::string_view(folded).substr(name_end, tag_end - name_end))) {
      // The body is everything between the opening tag's '>' and "</script", unchanged.
      scripts.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
    }
    pos = close + 8;
  }
  return scripts;
}

std::string sha256_hash_source(std::string_view text) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  // Result form: "'sha256-" plus the base64 of the 32-byte digest, closed by a quote.
  gchar* encoded = g_base64_encode(digest, length);
  std::string source = std::string("'sha256-") + encoded + "'";
  g_free(encoded);
  return source;
}

}  // namespace uvo::tools
