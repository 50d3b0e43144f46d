// stats_bench: measures the statistics engine on a fake home folder (see corpus_gen).
//   stats_bench --home DIR           timings and peak memory, side by side with the targets
//   stats_bench --home DIR --json    the dashboard data of one first refresh on stdout
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "corpus_writer.hpp"
#include "manifest_check.hpp"
#include "process_memory.hpp"
#include "read_floor.hpp"
#include "transcript_writer.hpp"
#include "transcripts/transcript_scan.hpp"
#include "usage/metrics.hpp"
#include "usage/records.hpp"
#include "usage/transcript_cache.hpp"

// Passed to posix_spawn, so the children inherit the HOME that main sets before any mode runs.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using uvo::DiscoveredTranscript;

// Also gives GiB when multiplied by 1024 once more, as Grower does.
constexpr double kMiB = 1024.0 * 1024.0;

constexpr char kUsage[] =
    "usage: stats_bench --home DIR [--json | --first-only] [--rounds N] [--idle-runs N]\n"
    "                   [--grow-mb X] [--grow-rounds N] [--threads T] [--mapped]\n"
    "  --json        print the dashboard data of one first refresh to stdout, nothing else\n"
    "  --first-only  one first refresh, then its time and peak memory (used for the RSS figure)\n"
    "  --rounds N    first refreshes and read-floor passes, alternated (default 5)\n"
    "  --idle-runs N refreshes with nothing changed (default 21)\n"
    "  --grow-mb X   MiB appended to the largest transcript per grow round (default 1)\n"
    "  --grow-rounds N  appends, each followed by a refresh and a parse of that file alone "
    "(default 5)\n"
    "  --threads T   threads of the read floor (default: hardware threads, as the engine)\n"
    "  --mapped      also time reading the files through memory maps instead of copies\n"
    "  --growing-gib G  with --first-only: while the refresh runs, the largest transcript grows\n"
    "                by G GiB (a hole at its end) every 0.2 s for up to 10 s, as a writer that\n"
    "                keeps appending\n"
    "The grown transcript is cut back to its size at the end.\n";

// Command-line settings with their defaults; threads is at least 1, since hardware_concurrency may
// report 0.
struct Options {
  fs::path home;
  bool json = false;
  bool first_only = false;
  bool mapped = false;
  int rounds = 5;
  int idle_runs = 21;
  double grow_mb = 1;
  int grow_rounds = 5;
  double growing_gib = 0;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
};

// Prints the problem and the full usage text to stderr and ends the process with status 2.
[[noreturn]] void usage_error(const std::string& problem) {
  std::fprintf(stderr, "stats_bench: %s\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

// The three switches take no value; every other flag consumes the next argument. rounds and idle
// runs are clamped to at least 1 and grow rounds to at least 0, so "--rounds 0" still runs one
// round; stoi and stod accept a leading number, so "3x" reads as 3.
Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--json") {
      options.json = true;
      continue;
    }
    if (flag == "--first-only") {
      options.first_only = true;
      continue;
    }
    if (flag == "--mapped") {
      options.mapped = true;
      continue;
    }
    if (flag == "--help" || flag == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    // A value flag as the last argument has nothing to read.
    if (i + 1 >= argc) usage_error(std::string(flag) + " needs a value");
    const std::string value = argv[++i];
    try {
      if (flag == "--home")
        options.home = value;
      else if (flag == "--rounds")
        options.rounds = std::max(1, std::stoi(value));
      else if (flag == "--idle-runs")
        options.idle_runs = std::max(1, std::stoi(value));
      else if (flag == "--grow-mb")
        options.grow_mb = std::stod(value);
      else if (flag == "--growing-gib")
        options.growing_gib = std::stod(value);
      else if (flag == "--grow-rounds")
        options.grow_rounds = std::max(0, std::stoi(value));
      else if (flag == "--threads")
        options.threads = static_cast<unsigned>(std::max(1, std::stoi(value)));
      else
        usage_error("unknown option " + std::string(flag));
    } catch (const std::logic_error&) {
      // stoi and stod report text without a number as invalid_argument and too large a value as
      // out_of_range, both logic_error; usage_error exits, so an unknown option never reaches this
      // catch.
      usage_error(std::string(flag) + " needs a number");
    }
  }
  if (options.home.empty()) usage_error("--home is required");
  return options;
}

// Overwrites HOME for this process and, through environ, for every child it spawns; MetricsEngine
// is built with no folder argument.
void set_home(const fs::path& home) {
  ::setenv("HOME", home.c_str(), 1);
}

// Wall time of one call on the steady clock, which clock adjustments do not move.
template <class Work>
double seconds_of(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone; an even count averages the two middle
// values, {1, 4, 2, 3} giving (2 + 3) / 2 = 2.5. Callers pass at least one value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string dashboard_json(const uvo::MetricsEngine& engine) {
  return uvo::to_json(uvo::DashboardData{engine.stats(), engine.recent_sessions()});
}

// The CPU name for the report: the text after "model name" and its ": ", or "unknown" when no such
// line exists.
std::string cpu_model() {
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line)) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

// ---- peak memory, measured in a fresh process that does nothing heavy before ----

struct FirstRefreshMemory {
  // Wall time of the child's refresh and its VmHWM in KiB after and before it; ok holds only when
  // the child exited with 0 and printed three numbers.
  double seconds = 0;
  std::uint64_t peak_kib = 0;
  std::uint64_t before_kib = 0;
  bool ok = false;
};

// Makes the largest transcript grow by `gib` GiB every 0.2 s until stopped, then cuts it back.
class Grower {
 public:
  // With gib at or below 0 no thread starts, so the destructor finds nothing joinable and does
  // nothing. Otherwise the largest transcript by metadata size is chosen, and an empty listing
  // throws.
  Grower(const fs::path& home, double gib) {
    if (gib <= 0) return;
    const std::vector<DiscoveredTranscript> files = uvo::discover_transcripts(home);
    auto size_of = [](const DiscoveredTranscript& f) { return f.meta ? f.meta->size : 0; };
    const auto largest =
        std::max_element(files.begin(), files.end(),
                         [&](const auto& a, const auto& b) { return size_of(a) < size_of(b); });
    if (largest == files.end()) throw std::runtime_error("no transcript to grow");
    path_ = largest->path;
    original_size_ = size_of(*largest);
    // Bytes per step: 0.5 GiB gives 0.5 × 1024 × 1024 × 1024 = 536870912.
    const auto step = static_cast<std::uintmax_t>(gib * kMiB * 1024);
    // Each step sets a larger size with resize_file, which leaves a hole at the end; at 0.2 s per
    // step over at most 10 s that is about 50 steps. The thread uses this object, so copying is
    // deleted and the destructor joins before the members go.
    thread_ = std::thread([this, step] {
      std::uintmax_t size = original_size_;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!stop_ && std::chrono::steady_clock::now() < until) {
        size += step;
        fs::resize_file(path_, size);
        // Atomic because the destructor reads it on another thread.
        grown_ = size - original_size_;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
  }
  // Stops and joins the thread before cutting the file back, so no step can follow the restore.
  ~Grower() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    std::fprintf(stderr, "stats_bench: %s grew by %.1f GiB during the refresh\n",
                 path_.filename().c_str(), static_cast<double>(grown_) / kMiB / 1024);
    fs::resize_file(path_, original_size_);
  }
  Grower(const Grower&) = delete;
  Grower& operator=(const Grower&) = delete;

 private:
  fs::path path_;
  std::uintmax_t original_size_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uintmax_t> grown_{0};
  std::thread thread_;
};

// The child's mode: VmHWM is read before the engine exists, and the grower lives only around the
// refresh. The single line "seconds peak before" is what measure_in_child parses.
int run_first_only(const Options& options) {
  const std::uint64_t before = uvo::bench::proc_status_kib("VmHWM");
  uvo::MetricsEngine engine;
  double seconds = 0;
  {
    // The block ends before the print, so the file is already cut back when VmHWM is read.
    const Grower grower(options.home, options.growing_gib);
    seconds = seconds_of([&] { engine.refresh(); });
  }
  std::printf("%.6f %llu %llu\n", seconds,
              static_cast<unsigned long long>(uvo::bench::proc_status_kib("VmHWM")),
              static_cast<unsigned long long>(before));
  return 0;
}

// The child's stdout becomes the pipe's write end. The child gets only --home and --first-only, so
// it runs with default options and without growing.
FirstRefreshMemory measure_in_child(const fs::path& home) {
  FirstRefreshMemory result;
  int out[2];
  // On failure ok stays false and the report says the memory was not measured.
  if (::pipe(out) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string exe = "/proc/self/exe", home_flag = "--home", home_text = home.string(),
              mode = "--first-only";
  char* child_argv[] = {exe.data(), home_flag.data(), home_text.data(), mode.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, exe.c_str(), &actions, nullptr, child_argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[256];
  // Output is drained before waitpid, so a child that writes more than the pipe holds cannot block
  // the two processes.
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(out[0]);
  // After a failed spawn both pipe ends are already closed and ok stays false.
  if (spawned != 0) return result;
  int status = 0;
  ::waitpid(child, &status, 0);
  unsigned long long peak = 0, before = 0;
  // Three fields must parse; a crash, a non-zero status or a short line leaves ok false.
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
              std::sscanf(text.c_str(), "%lf %llu %llu", &result.seconds, &peak, &before) == 3;
  result.peak_kib = peak;
  result.before_kib = before;
  return result;
}

// ---- growth of the largest transcript ----

void append_lines(const fs::path& path, double mib, std::uint64_t seed) {
  // Binary append mode; the file must already be writable, or this throws and the grow rounds stop
  // with a warning.
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (!file) throw std::runtime_error("cannot append to " + path.string());
  // A transcript cut off mid-line gets its line ended first, as the assistant would.
  if (std::ftell(file) > 0) {
    std::FILE* reader = std::fopen(path.c_str(), "rb");
    if (reader && std::fseek(reader, -1, SEEK_END) == 0 && std::fgetc(reader) != '\n')
      std::fputc('\n', file);
    if (reader) std::fclose(reader);
  }
  // The appended transcript takes the file's stem as session id and starts at the current time in
  // milliseconds; target_bytes is mib × 1 MiB, e.g. 1 gives 1048576.
  uvo::bench::TranscriptSpec spec;
  spec.session_id = path.stem().string();
  spec.cwd = "/home/dev/work/monorepo";
  spec.git_branch = "main";
  spec.model = "claude-sonnet-4-5-20250929";
  spec.start_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  spec.target_bytes = static_cast<std::uint64_t>(mib * kMiB);
  spec.seed = seed;
  spec.damaged_lines = false;
  const uvo::bench::CorpusText text(seed);
  uvo::bench::write_transcript(text, spec, file);
  std::fclose(file);
}

// The engine's own reader on that one file, with the engine's number of threads: the cost of
// parsing it, without discovery or aggregation.
double single_file_parse(const DiscoveredTranscript& transcript) {
  // The size is read again because the file grew after discovery and the copied metadata would
  // give the old one.
  DiscoveredTranscript file = transcript;
  file.meta = uvo::FileMeta{0, fs::file_size(file.path)};
  return seconds_of([&] { uvo::read_transcripts({&file}, 0); });
}

// ---- the full run ----

void print_row(const char* name, const std::string& measured, const char* goal, bool met) {
  // One table row: name left in 44 columns, measured value right in 14, goal in 8, then "met" or
  // "MISSED".
  std::printf("  %-44s %14s   %-8s %s\n", name, measured.c_str(), goal, met ? "met" : "MISSED");
}

// The value with a fixed number of decimals, e.g. (1.234, 2) gives "1.23".
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Runs every measurement on one listing taken up front. A total of 0 bytes ends the run with
// status 1, which also keeps max_element off an empty list and every throughput division off zero.
int run_report(const Options& options) {
  const std::vector<DiscoveredTranscript> files = uvo::discover_transcripts(options.home);
  const std::uint64_t bytes = uvo::bench::total_bytes(files);
  if (bytes == 0) {
    std::fprintf(stderr, "stats_bench: no transcripts below %s/.claude/projects\n",
                 options.home.c_str());
    return 1;
  }
  auto size_of = [](const DiscoveredTranscript& f) { return f.meta ? f.meta->size : 0; };
  // Files without metadata count as size 0 and so are chosen only when nothing larger exists.
  const DiscoveredTranscript& largest =
      *std::max_element(files.begin(), files.end(),
                        [&](const auto& a, const auto& b) { return size_of(a) < size_of(b); });
  const std::size_t subagents = static_cast<std::size_t>(
      std::count_if(files.begin(), files.end(), [](const auto& f) { return f.is_subagent; }));
  std::printf("corpus:  %s: %zu transcripts (%zu main, %zu subagent), %.1f MiB, largest %.1f MiB\n",
              options.home.c_str(), files.size(), files.size() - subagents, subagents,
              static_cast<double>(bytes) / kMiB, static_cast<double>(size_of(largest)) / kMiB);
  std::printf("machine: %u hardware threads, %s\n", std::thread::hardware_concurrency(),
              cpu_model().c_str());
  std::printf("threads: read floor %u (the engine's default: hardware threads)\n", options.threads);
  std::fflush(stdout);

  // One untimed pass brings every file into the page cache; then the fresh process for the
  // memory figure runs, and floor and engine take turns so that both meet the same cache
  // state; their medians are compared.
  uvo::bench::measure_read_floor(files, options.threads);
  // The memory figure comes from a fresh child run before any engine exists in this process, so
  // its VmHWM is not raised by earlier work here.
  const FirstRefreshMemory memory = measure_in_child(options.home);
  std::vector<double> floor_times, first_times;
  std::unique_ptr<uvo::MetricsEngine> engine;
  // Floor and a new engine alternate round by round, so a change in cache state or machine load
  // falls on both medians alike.
  for (int round = 0; round < options.rounds; ++round) {
    const uvo::bench::ReadFloor floor = uvo::bench::measure_read_floor(files, options.threads);
    // A byte count that differs from the listed total, e.g. a file that changed size since
    // discovery, is reported but does not stop the run.
    if (floor.bytes != bytes)
      std::printf("warning: read floor read %llu of %llu bytes\n",
                  static_cast<unsigned long long>(floor.bytes),
                  static_cast<unsigned long long>(bytes));
    floor_times.push_back(floor.seconds);
    // The old engine is freed before the next is built, so two never exist at once.
    engine.reset();
    engine = std::make_unique<uvo::MetricsEngine>();
    first_times.push_back(seconds_of([&] { engine->refresh(); }));
  }
  // The dashboard of the last round's first refresh, kept for the manifest check at the end.
  const std::string first_output = dashboard_json(*engine);

  std::vector<double> idle_times, scan_times;
  // Idle refreshes reuse that engine with nothing on disk changed.
  for (int run = 0; run < options.idle_runs; ++run)
    idle_times.push_back(seconds_of([&] { engine->refresh(); }));
  // The part of every refresh that lists the folders and queries each file's metadata.
  for (int run = 0; run < options.idle_runs; ++run)
    scan_times.push_back(seconds_of([&] { uvo::discover_transcripts(options.home); }));

  // The path and original size are taken before growing; the catch below lets the run go on, so
  // the cut back further down also follows a failed round.
  const fs::path grown = largest.path;
  const std::uint64_t grown_original_size = size_of(largest);
  std::vector<double> grown_times, single_times, differences;
  try {
    for (int round = 0; round < options.grow_rounds; ++round) {
      // Seeds 1000, 1001, … one per round.
      append_lines(grown, options.grow_mb, 1000 + static_cast<std::uint64_t>(round));
      grown_times.push_back(seconds_of([&] { engine->refresh(); }));
      single_times.push_back(single_file_parse(largest));
      // One difference per round; the target uses the median of these, not the difference of two
      // medians.
      differences.push_back(grown_times.back() - single_times.back());
    }
  } catch (const std::exception& e) {
    std::printf("warning: grow step failed: %s\n", e.what());
  }
  // The grown size is read before the cut back, for the report line.
  const std::uint64_t grown_size = fs::file_size(grown);
  fs::resize_file(grown, grown_original_size);

  const double first = median(first_times), floor = median(floor_times);
  std::printf("\nfirst refresh   %8.3f s  %7.0f MiB/s  (median of %d; min %.3f s)\n", first,
              static_cast<double>(bytes) / kMiB / first, options.rounds,
              *std::min_element(first_times.begin(), first_times.end()));
  std::printf(
      "read floor      %8.3f s  %7.0f MiB/s  (median of %d; warm page cache, alternating with the "
      "engine)\n",
      floor, static_cast<double>(bytes) / kMiB / floor, options.rounds);
  // The mapped reads run after the grow rounds and the cut back, not alternated with the engine.
  if (options.mapped) {
    std::vector<double> mapped_times;
    for (int round = 0; round < options.rounds; ++round)
      mapped_times.push_back(uvo::bench::measure_mapped_read(files, options.threads).seconds);
    std::printf(
        "mapped read     %8.3f s  %7.0f MiB/s  (median of %d; the files memory-mapped, every byte "
        "loaded)\n",
        median(mapped_times), static_cast<double>(bytes) / kMiB / median(mapped_times),
        options.rounds);
  }
  std::printf("idle refresh    %8.2f ms (median of %d; max %.2f ms)\n", median(idle_times) * 1e3,
              options.idle_runs, *std::max_element(idle_times.begin(), idle_times.end()) * 1e3);
  std::printf(
      "  of which scan %6.2f ms (median; discover_transcripts alone: listings and metadata)\n",
      median(scan_times) * 1e3);
  if (!grown_times.empty()) {
    std::printf(
        "grown refresh   %8.2f ms (median of %d; +%.1f MiB each to %s, %.1f MiB at the end)\n",
        median(grown_times) * 1e3, options.grow_rounds, options.grow_mb, grown.filename().c_str(),
        static_cast<double>(grown_size) / kMiB);
    std::printf(
        "single file     %8.2f ms (median; the engine's reader, read_transcripts, on that file "
        "alone)\n",
        median(single_times) * 1e3);
  }
  // Both memory lines come from the child; without a valid result only a note is printed.
  if (memory.ok) {
    std::printf(
        "fresh process   %8.3f s  %7.0f MiB/s  (first refresh in a new process, cache warm)\n",
        memory.seconds, static_cast<double>(bytes) / kMiB / memory.seconds);
    std::printf(
        "peak RSS        %8.1f MiB (VmHWM of that process after its refresh; %.1f MiB before)\n",
        static_cast<double>(memory.peak_kib) / 1024.0,
        static_cast<double>(memory.before_kib) / 1024.0);
  } else {
    std::printf("peak RSS        not measured (the child process failed)\n");
  }

  std::printf("\n  %-44s %14s   %-8s\n", "target", "measured", "goal");
  // Each target prints met or MISSED, e.g. first 1.2 s over floor 0.8 s gives 1.50 and is met.
  print_row("first refresh / read floor", fixed(first / floor, 2), "<= 2", first / floor <= 2);
  print_row("idle refresh (ms)", fixed(median(idle_times) * 1e3, 2), "< 20",
            median(idle_times) * 1e3 < 20);
  if (!differences.empty()) {
    const double extra = median(differences) * 1e3;
    print_row("grown refresh - single-file parse (ms)", fixed(extra, 2), "<= 10", extra <= 10);
  }
  if (memory.ok) {
    const double peak = static_cast<double>(memory.peak_kib) / 1024.0;
    print_row("peak RSS of a first refresh (MiB)", fixed(peak, 1), "< 200", peak < 200);
  }

  // Checked only when the corpus has a manifest; malformed JSON there throws and main ends with
  // status 1.
  const fs::path manifest_file = uvo::bench::manifest_path(options.home);
  if (fs::exists(manifest_file)) {
    std::ifstream in(manifest_file);
    const auto problems = uvo::bench::compare_with_manifest(nlohmann::json::parse(first_output),
                                                            nlohmann::json::parse(in));
    std::printf("\ntotals against %s: %s\n", manifest_file.filename().c_str(),
                problems.empty() ? "all match" : "MISMATCH");
    for (const std::string& problem : problems) std::printf("  %s\n", problem.c_str());
  }
  return 0;
}

}  // namespace

// HOME is set before any mode runs, so every engine and child sees the given folder; any standard
// exception prints a message and returns 1.
int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  set_home(options.home);
  try {
    if (options.first_only) return run_first_only(options);
    // The dashboard goes alone to stdout and the timing to stderr, so the output can be fed
    // straight to a JSON reader.
    if (options.json) {
      uvo::MetricsEngine engine;
      const double seconds = seconds_of([&] { engine.refresh(); });
      const std::string out = dashboard_json(engine);
      std::fwrite(out.data(), 1, out.size(), stdout);
      std::fputc('\n', stdout);
      std::fprintf(stderr, "stats_bench: first refresh %.3f s\n", seconds);
      return 0;
    }
    return run_report(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stats_bench: %s\n", e.what());
    return 1;
  }
}
