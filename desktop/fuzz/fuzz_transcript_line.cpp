// Fuzzes the transcript line reader. The input is read as one line (every derived value taken,
// with and without the caller-provided padding, and through the one-pass and the general
// reading, which must all agree), as the text of a string by every variant
// of the string check (which must agree), and as a whole transcript
// file, once in one piece and twice in small stretches read in opposite orders and joined
// afterwards, and again with its pages of zero bytes left as holes: all readings must give the
// same per-file result.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "transcripts/string_scan.hpp"
#include "transcripts/transcript_line.hpp"
#include "usage/session_file_stats.hpp"
#include "usage/transcript_reader.hpp"

namespace {

std::string describe(const std::optional<uvo::JsonlLine>& line) {
  if (!line) return "fail";
  std::string out(line->type);
  for (const auto* member : {&line->timestamp, &line->request_id, &line->cwd, &line->git_branch}) {
    out += '|';
    if (*member) out += **member;
  }
  out += '|';
  out += line->model();
  if (const auto prompt = line->first_prompt()) out += "|p:" + std::string(*prompt);
  if (const auto usage = line->usage())
    out += "|u:" + std::to_string(usage->input_tokens + usage->output_tokens);
  out += "|t:" + std::to_string(line->tool_use_count());
  if (const auto time = line->parsed_time()) out += "|" + uvo::hour_key(time->day, time->hour());
  return out;
}

// The whole file in one piece (stretch 0), or in stretches read one after the other, first to
// last (the first reader takes them all) or last to first (each reader finds its stretch's
// lines, and a line running on steps over what later stretches found).
uvo::SessionFileStats read_file(int fd, std::size_t size, std::uint64_t stretch, bool backwards) {
  static uvo::TranscriptReader reader;
  uvo::SessionFileAccumulator all;
  if (stretch == 0) {
    reader.read(fd, all);
  } else {
    uvo::FileStretches stretches(size, stretch);
    const std::size_t count = stretches.count();
    for (std::size_t i = 0; i < count; ++i)
      reader.read(fd, stretches, backwards ? count - 1 - i : i);
    all = std::move(stretches).join();
  }
  return std::move(all).finish("s", true);
}

// Writes the pages of `data` that hold a byte other than zero; the others stay holes.
bool write_sparse(int fd, const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kPage = 4096;
  for (std::size_t at = 0; at < size; at += kPage) {
    const std::size_t length = std::min(kPage, size - at);
    if (std::all_of(data + at, data + at + length, [](std::uint8_t byte) { return byte == 0; }))
      continue;
    if (::pwrite(fd, data + at, length, static_cast<off_t>(at)) != static_cast<ssize_t>(length))
      return false;
  }
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  static uvo::JsonlLineReader reader;
  const std::string unpadded = describe(reader.read(text));
  std::string padded_copy(text);
  padded_copy.append(uvo::JsonlLineReader::kPadding, ' ');
  const std::string padded =
      describe(reader.read(std::string_view(padded_copy.data(), size), true));
  if (unpadded != padded) std::abort();
  if (describe(reader.read_general(text)) != unpadded) std::abort();

  static const std::vector<uvo::NamedStringScanner> scanners = uvo::available_string_scanners();
  std::optional<std::ptrdiff_t> first_close;
  bool first_escapes = false;
  for (std::size_t i = 0; i < scanners.size(); ++i) {
    uvo::StringScan scan;
    const bool ok = scanners[i].scan(padded_copy.data(), padded_copy.data() + size, scan);
    const std::optional<std::ptrdiff_t> close =
        ok ? std::optional(scan.close - padded_copy.data()) : std::nullopt;
    if (i == 0) {
      first_close = close;
      first_escapes = ok && scan.has_escapes;
    } else if (close != first_close || (ok && scan.has_escapes != first_escapes)) {
      std::abort();
    }
  }

  const int fd = ::memfd_create("transcript", 0);
  if (fd < 0) return 0;
  if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
    // A handful of stretches, cut at places the input chooses.
    const std::uint64_t stretch = size > 0 ? size / (data[0] % 8 + 4) + 1 : 1;
    const uvo::SessionFileStats whole = read_file(fd, size, 0, false);
    if (!(whole == read_file(fd, size, stretch, false)) ||
        !(whole == read_file(fd, size, stretch, true)))
      std::abort();
    // The same bytes with every page of zero bytes left as a hole read the same.
    const int sparse = ::memfd_create("sparse", 0);
    if (sparse >= 0 && write_sparse(sparse, data, size)) {
      if (!(whole == read_file(sparse, size, 0, false)) ||
          !(whole == read_file(sparse, size, stretch, false)) ||
          !(whole == read_file(sparse, size, stretch, true)))
        std::abort();
    }
    if (sparse >= 0) ::close(sparse);
  }
  ::close(fd);
  return 0;
}
