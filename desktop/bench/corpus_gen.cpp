// corpus_gen: writes a fake home folder full of realistic transcripts for the statistics
// benchmark, plus corpus-manifest.json with the totals a correct engine must report.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include "corpus_writer.hpp"

namespace {

// Printed after every usage error, and to standard output for --help; the sizes it names step by
// 1024, as the writer scales MiB and GiB.
constexpr char kUsage[] =
    "usage: corpus_gen --out DIR --mb N [--seed S] [--files F] [--big-mb B] [--threads T]\n"
    "                  [--crashed-mb C] [--long-line-mb L] [--escaped-line-mb E]\n"
    "                  [--deep-line-mb D] [--sparse-gb G] [--models M [--model-lines L]]\n"
    "                  [--prompt-mb P]\n"
    "  --mb N      total size of all transcripts in MiB (the large one included)\n"
    "  --files F   number of transcripts besides the large one (default: from the size)\n"
    "  --big-mb B  one extra main transcript of B MiB\n"
    "  --crashed-mb C    besides N: a main transcript cut off by a crash: one line, half a\n"
    "                    line, then C MiB of zero bytes without a line feed\n"
    "  --long-line-mb L  besides N: a main transcript of one user line of L MiB\n"
    "  --escaped-line-mb E  besides N: a main transcript of one user line of E MiB of small\n"
    "                       values whose \"type\" key is written with an escape\n"
    "  --deep-line-mb D     besides N: a main transcript of one user line of D MiB holding\n"
    "                       arrays nested D/2 Mi deep\n"
    "  --sparse-gb G     besides N: a main transcript of one user line, then a hole of G GiB\n"
    "                    (a sparse file: zero bytes that take no disk space); as large as the\n"
    "                    file system allows: 15360 is 15 TiB, 1048576 is 1 PiB\n"
    "  --models M        besides N: a main transcript of requests naming M different models\n"
    "  --model-lines L   its number of requests (default 100000)\n"
    "  --prompt-mb P     besides N: the newest main transcript, whose first prompt is a pasted\n"
    "                    log of P MiB\n"
    "  writes DIR/.claude/projects/... and DIR/corpus-manifest.json; DIR/.claude must not exist\n";

// Exits with status 2 after naming the problem and repeating the whole usage text, so callers
// below need no return path.
[[noreturn]] void usage_error(std::string_view problem) {
  std::fprintf(stderr, "corpus_gen: %.*s\n%s", static_cast<int>(problem.size()), problem.data(),
               kUsage);
  std::exit(2);
}

// Accepts any text strtod reads in full, fractions and exponents included, and rejects empty text,
// trailing characters and negative values: "12x" stops at x and fails, while "1e3" passes as 1000.
// Integer options truncate the result, so --files 2.9 means 2.
double parse_number(std::string_view flag, const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || value < 0)
    usage_error(std::string(flag) + " needs a number >= 0");
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  uvo::bench::CorpusOptions options;
  // One writer thread per hardware thread by default, and at least one when hardware_concurrency
  // reports 0.
  options.threads = std::max(1u, std::thread::hardware_concurrency());
  bool have_mb = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Checked before any value is taken, so --help needs no value and ends the run with status 0
    // even after other flags.
    if (flag == "--help" || flag == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Every other flag takes the next argument as its value, so a flag in the last position fails
    // here, even if it is unknown.
    if (i + 1 >= argc) usage_error(std::string(flag) + " needs a value");
    const char* value = argv[++i];
    if (flag == "--out") {
      options.home = value;
    } else if (flag == "--mb") {
      options.total_mb = parse_number(flag, value);
      have_mb = true;
    } else if (flag == "--seed") {
      options.seed = static_cast<std::uint64_t>(parse_number(flag, value));
    } else if (flag == "--files") {
      options.files = static_cast<std::uint64_t>(parse_number(flag, value));
    } else if (flag == "--big-mb") {
      options.big_mb = parse_number(flag, value);
    } else if (flag == "--crashed-mb") {
      options.crashed_mb = parse_number(flag, value);
    } else if (flag == "--long-line-mb") {
      options.long_line_mb = parse_number(flag, value);
    } else if (flag == "--escaped-line-mb") {
      options.escaped_line_mb = parse_number(flag, value);
    } else if (flag == "--deep-line-mb") {
      options.deep_line_mb = parse_number(flag, value);
    } else if (flag == "--sparse-gb") {
      options.sparse_gb = parse_number(flag, value);
    } else if (flag == "--models") {
      options.models = static_cast<std::uint64_t>(parse_number(flag, value));
    } else if (flag == "--model-lines") {
      options.model_lines = static_cast<std::uint64_t>(parse_number(flag, value));
    } else if (flag == "--prompt-mb") {
      options.prompt_mb = parse_number(flag, value);
    } else if (flag == "--threads") {
      // --threads 0 is let through; write_corpus still starts one thread.
      options.threads = static_cast<unsigned>(parse_number(flag, value));
    } else {
      usage_error("unknown option " + std::string(flag));
    }
  }
  // --mb is tracked apart from its value because --mb 0 is valid: it plans no ordinary transcripts
  // and leaves only the unusual ones asked for besides N.
  if (options.home.empty() || !have_mb) usage_error("--out and --mb are required");
  // The large transcript is part of the --mb total, so it cannot exceed it; --mb minus --big-mb is
  // what the planned transcripts share.
  if (options.big_mb > options.total_mb) usage_error("--big-mb exceeds --mb");

  try {
    const auto start = std::chrono::steady_clock::now();
    // The manifest is written only after every transcript, from the counts write_corpus gathered
    // as it wrote them.
    const uvo::bench::CorpusSummary summary = uvo::bench::write_corpus(options);
    uvo::bench::write_manifest(options, summary);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto& t = summary.totals;
    // The progress/snapshot share is guarded against a corpus of zero lines; sizes print in MiB.
    std::printf(
        "corpus_gen: %.1f MiB in %llu transcripts (%llu main, %llu subagent) in %llu projects, "
        "%llu lines (%.0f%% progress/snapshot, %llu damaged), largest %.1f MiB; %.1f s\n",
        static_cast<double>(t.bytes) / (1024.0 * 1024.0),
        static_cast<unsigned long long>(summary.main_transcripts + summary.subagent_transcripts),
        static_cast<unsigned long long>(summary.main_transcripts),
        static_cast<unsigned long long>(summary.subagent_transcripts),
        static_cast<unsigned long long>(summary.projects), static_cast<unsigned long long>(t.lines),
        t.lines ? 100.0 * static_cast<double>(t.skipped_kind_lines) / static_cast<double>(t.lines)
                : 0.0,
        static_cast<unsigned long long>(t.damaged_lines),
        static_cast<double>(summary.largest_bytes) / (1024.0 * 1024.0), seconds);
  } catch (const std::exception& e) {
    // Any failure in planning, writing or the manifest ends here with status 1; files already
    // written stay behind.
    std::fprintf(stderr, "corpus_gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
