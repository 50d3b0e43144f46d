/*
 * Looks up embedded files and page script hashes by path with a linear scan, ignoring leading
 * slashes. get decompresses the file's brotli stream on every call. Nothing is cached, so each get
 * pays for a full decompression.
 */
#include "runtime/embedded_assets.hpp"

#include <brotli/decode.h>

namespace uvo::runtime {
namespace {

// Strips every leading slash, so "//a.html", "/a.html" and "a.html" all compare equal.
std::string_view without_slash(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

}  // namespace

EmbeddedAssets::EmbeddedAssets(std::vector<EmbeddedFile> files,
                               std::vector<PageScriptHashes> page_hashes)
    : files_(std::move(files)), page_hashes_(std::move(page_hashes)) {}

const EmbeddedFile* EmbeddedAssets::find(std::string_view path) const {
  const auto wanted = without_slash(path);
  // When two entries differ only in their leading slashes, the first one wins.
  for (const auto& file : files_) {
    if (without_slash(file.path) == wanted) return &file;
  }
  return nullptr;
}

bool EmbeddedAssets::contains(std::string_view path) const {
  return find(path) != nullptr;
}

std::optional<std::string> EmbeddedAssets::get(std::string_view path) const {
  const auto* file = find(path);
  if (!file) return std::nullopt;
  auto* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!decoder) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = file->brotli.data();
  std::size_t available_in = file->brotli.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each pass decodes up to 16 KiB into chunk. The loop repeats while the decoder reports that the
  // chunk filled, and it stops on success, on an error, or when the decoder needs more input.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t chunk[16384];
    std::uint8_t* next_out = chunk;
    std::size_t available_out = sizeof chunk;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    // sizeof chunk - available_out is the number of bytes written in this pass.
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  // A stream that ends early or carries trailing bytes is damaged.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::vector<std::string_view> EmbeddedAssets::script_hashes(std::string_view path) const {
  const auto wanted = without_slash(path);
  for (const auto& page : page_hashes_) {
    if (without_slash(page.path) == wanted) return page.script_hashes;
  }
  return {};
}

}  // namespace uvo::runtime
