// The web files compiled into the program, stored brotli-compressed, with the hash sources
// of each page's inline scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace uvo::runtime {

// One embedded file: its path ("/overlay.html") and its brotli-compressed bytes.
struct EmbeddedFile {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};

// One page's extra policy sources: hash sources ('sha256-…', quoted) of its inline scripts.
struct PageScriptHashes {
  std::string_view path;
  std::vector<std::string_view> script_hashes;
};

class EmbeddedAssets {
 public:
  EmbeddedAssets() = default;
  EmbeddedAssets(std::vector<EmbeddedFile> files, std::vector<PageScriptHashes> page_hashes);

  // "overlay.html" and "/overlay.html" name the same file.
  bool contains(std::string_view path) const;
  // The decompressed bytes, or nullopt when the path is not embedded or its stream is damaged.
  std::optional<std::string> get(std::string_view path) const;
  // The hash sources of the page's inline scripts; empty for other paths.
  std::vector<std::string_view> script_hashes(std::string_view path) const;

 private:
  const EmbeddedFile* find(std::string_view path) const;
  std::vector<EmbeddedFile> files_;
  std::vector<PageScriptHashes> page_hashes_;
};

}  // namespace uvo::runtime
