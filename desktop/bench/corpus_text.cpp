/*
 * Builds a fixed pool of text from the seed once, then hands out pieces of it. Each pool entry is
 * escaped as a JSON string body at construction, so writers only copy bytes. Multi-line output
 * draws whole lines until a byte goal is reached; sentences, paths and commands are single picks.
 * The pools mix prose, code with quotes, backslashes and tabs, shell output with terminal escape
 * bytes, and non-ASCII words, so readers of the corpus meet many escape forms.
 */
#include "corpus_text.hpp"

#include <array>

#include "common/json_out.hpp"

namespace uvo::bench {
namespace {

// Mixes ASCII words with multi-byte UTF-8 ones, a four-byte emoji included, so byte and character
// lengths of the text differ.
constexpr std::array kWords = {
    "the",     "parser",   "returns", "value",    "for",     "each",   "line",    "when",
    "a",       "test",     "fails",   "we",       "should",  "check",  "buffer",  "size",
    "and",     "then",     "update",  "config",   "file",    "before", "running", "build",
    "error",   "handler",  "module",  "function", "missing", "import", "cache",   "token",
    "request", "response", "client",  "server",   "thread",  "lock",   "queue",   "index",
    "café",    "naïve",    "Größe",   "résumé",   "日本語",  "テスト", "данные",  "→",
    "—",       "✓",        "🚀",       "数据",     "über",    "façade", "el",      "niño"};

constexpr std::array kIdentifiers = {"result", "value",   "count", "items",  "path", "entry",
                                     "cfg",    "payload", "state", "buffer", "line", "offset"};

constexpr std::array kFolders = {"src", "lib", "tests", "app", "core", "util", "api", "web"};
constexpr std::array kExtensions = {"ts", "rs", "py", "go", "cpp", "hpp", "tsx", "json", "md"};

std::string words(CorpusRng& rng, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) out.push_back(' ');
    out.append(rng.pick(kWords));
  }
  return out;
}

std::string prose_line(CorpusRng& rng) {
  std::string line = words(rng, rng.between(4, 18));
  // Only an ASCII lowercase first byte is moved to uppercase, 32 below it; a leading multi-byte
  // word is left untouched so its UTF-8 sequence stays whole.
  line[0] = static_cast<char>(line[0] >= 'a' && line[0] <= 'z' ? line[0] - 32 : line[0]);
  line.append(rng.chance(0.2) ? ": \"quoted\" part." : ".");
  return line;
}

std::string code_line(CorpusRng& rng) {
  std::string indent(rng.below(4) * 2, ' ');
  if (rng.chance(0.15)) indent = "\t" + indent;
  const std::string id = rng.pick(kIdentifiers);
  switch (rng.below(6)) {
    case 0:
      return indent + "const " + id + " = parse(\"" + words(rng, 2) + "\", " +
             std::to_string(rng.below(1000)) + ");";
    case 1:
      return indent + "if (" + id + " == nullptr) { return Err(\"missing " + id + "\"); }";
    case 2:
      // The raw text holds backslashes singly and in pairs, so the escaped body doubles each of
      // them.
      return indent + "let re = Regex::new(r\"^\\d+\\s*\\\\\\w+$\").unwrap(); // " + words(rng, 3);
    case 3:
      return indent + "print(f\"{" + id + "!r} -> {len(" + id + ")}\")  # " + words(rng, 2);
    case 4:
      return indent + "path = \"C:\\\\Users\\\\dev\\\\" + id + ".txt\";";
    default:
      return indent + "}";
  }
}

std::string shell_line(CorpusRng& rng) {
  switch (rng.below(4)) {
    case 0:
      return "-rw-r--r--  1 dev dev " + std::to_string(rng.below(99999)) + " Dec 17 04:15 " +
             rng.pick(kIdentifiers) + "." + rng.pick(kExtensions);
    case 1:
      return "test " + std::string(rng.pick(kIdentifiers)) + "::" + words(rng, 1) + " ... ok";
    case 2:
      return "warning: unused variable `" + std::string(rng.pick(kIdentifiers)) + "` at line " +
             std::to_string(rng.below(900)) + "\tcolumn " + std::to_string(rng.below(80));
    default:
      // Begins with the ESC control byte, which the JSON escaping must write as an escape
      // sequence.
      return "\x1b[32m✓\x1b[0m " + words(rng, 5);
  }
}

std::string make_path(CorpusRng& rng) {
  std::string path = "/home/dev/work/";
  path.append(rng.pick(kFolders)).push_back('/');
  path.append(rng.pick(kIdentifiers)).push_back('_');
  path.append(rng.pick(kIdentifiers)).push_back('.');
  path.append(rng.pick(kExtensions));
  return path;
}

}  // namespace

std::string escape_json_body(std::string_view raw) {
  std::string quoted;
  append_json_string(quoted, raw);
  // Drops the first and last character of the quoted result, the quote marks, leaving only the
  // body.
  return quoted.substr(1, quoted.size() - 2);
}

CorpusText::CorpusText(std::uint64_t seed) {
  // Xored with a constant so the text pool does not come from the same stream as a CorpusRng built
  // from the bare seed.
  CorpusRng rng(seed ^ 0x7e57c0de);
  for (int i = 0; i < 6000; ++i) {
    std::string raw;
    // Of the ten outcomes, three give prose, four code and three shell output, so about 40% of
    // pool lines are code.
    switch (rng.below(10)) {
      case 0:
      case 1:
      case 2:
        raw = prose_line(rng);
        break;
      case 3:
      case 4:
      case 5:
      case 6:
        raw = code_line(rng);
        break;
      default:
        raw = shell_line(rng);
        break;
    }
    // The line break is added before escaping, so every pool line ends in an escaped \n and lines
    // can be joined end to end.
    std::string escaped = escape_json_body(raw + "\n");
    // Some writers escape non-ASCII text; the reader must take both forms.
    if (rng.chance(0.03)) escaped.insert(0, "caf\\u00e9 \\ud83d\\ude80 \\u2014 ");
    lines_.push_back(std::move(escaped));
  }
  for (int i = 0; i < 800; ++i) sentences_.push_back(escape_json_body(prose_line(rng)));
  for (int i = 0; i < 400; ++i) paths_.push_back(escape_json_body(make_path(rng)));
  for (int i = 0; i < 400; ++i) {
    commands_.push_back(escape_json_body(
        rng.chance(0.5)
            ? "cargo test --package " + std::string(rng.pick(kIdentifiers)) + " 2>&1 | tail -20"
            : "grep -rn \"" + std::string(rng.pick(kIdentifiers)) + "\" src/ | head"));
  }
}

void CorpusText::append_escaped(std::string& out, CorpusRng& rng, std::size_t bytes) const {
  // The goal counts only the new bytes; the last whole line may pass it by up to one pool line,
  // and a request of 0 bytes appends nothing.
  const std::size_t goal = out.size() + bytes;
  while (out.size() < goal) out.append(rng.pick(lines_));
}

}  // namespace uvo::bench
