/*
 * Generates the corpus in two passes and reports what it wrote. plan_corpus draws every ordinary
 * transcript's path and TranscriptSpec from the seed alone. write_corpus creates their folders,
 * lets a pool of threads write them through write_transcript, then writes the unusual transcripts
 * one by one, keeping the paths and counts vectors index-aligned. The summed counts become a
 * CorpusSummary, which write_manifest turns into corpus-manifest.json, so write_manifest must
 * follow write_corpus and take its result.
 */
#include "corpus_writer.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "corpus_clock.hpp"

namespace uvo::bench {
namespace {

namespace fs = std::filesystem;

constexpr double kMiB = 1024.0 * 1024.0;
// Sessions start anywhere in the two years before this instant (2026-12-01T00:00:00Z).
constexpr std::int64_t kCorpusEndMs = 1'796'083'200'000;
// 730 days of 365, leap days ignored.
constexpr std::int64_t kTwoYearsMs = 2LL * 365 * 86'400'000;
// Used both to estimate the number of transcripts and, read against the drawn weights, to decide
// when the plan covers the size asked for.
constexpr double kMedianTranscriptBytes = 256 * 1024;
// Caps a main transcript's weight at 128 medians (32 MiB / 256 KiB); the final scaling can still
// move real sizes away from it.
constexpr double kMaxTranscriptBytes = 32 * kMiB;

constexpr std::array kProjectNames = {"api-server",  "web-client", "tray-app",  "data-pipeline",
                                      "notebooks",   "infra",      "docs-site", "cli-tools",
                                      "game-engine", "mobile-app", "billing",   "search"};
// The empty name is drawn like the others, and main is listed twice so it comes up twice as often.
constexpr std::array kBranches = {"main",        "main", "feature/parser", "fix/login-timeout",
                                  "release/2.1", ""};
// The first model is listed twice, so it is drawn for about half the main transcripts.
constexpr std::array kModels = {"claude-sonnet-4-5-20250929", "claude-sonnet-4-5-20250929",
                                "claude-opus-4-1-20250805", "claude-sonnet-4-20250514"};
// Minutes east of UTC; only about 3% of sessions get one of these, the rest are stamped in UTC.
constexpr std::array kOffsets = {120, -300, 330, 60, -480};

struct PlannedTranscript {
  fs::path path;
  TranscriptSpec spec;
};

// 32 hex digits with dashes before digits 8, 12, 16 and 20, giving groups of 8-4-4-4-12; the digit
// right after the second dash is always 4.
std::string plan_uuid(CorpusRng& rng) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(i == 12 ? '4' : kHex[rng.below(16)]);
  }
  return out;
}

std::vector<PlannedTranscript> plan_corpus(const CorpusOptions& options) {
  CorpusRng rng(options.seed);
  const double big_bytes = options.big_mb * kMiB;
  // Only the part beside the large transcript is shared out; clamped so a negative difference
  // plans nothing.
  const double rest_bytes = std::max(0.0, options.total_mb * kMiB - big_bytes);

  // Sizes are drawn as weights first and scaled at the end, so that either the number of
  // transcripts or their total size can be the fixed quantity.
  std::vector<PlannedTranscript> plan;
  std::vector<double> weights;
  double weight_sum = 0;
  // With --files unset, one transcript per 2.5 medians: 100 MiB gives 104857600 / 655360 = 160,
  // plus 1, so 161.
  const std::uint64_t estimated = options.files.value_or(
      static_cast<std::uint64_t>(rest_bytes / (kMedianTranscriptBytes * 2.5)) + 1);
  // About 60 transcripts per project, kept between 3 and 80 projects: 161 transcripts give 2,
  // raised to 3.
  const std::uint64_t project_count = std::clamp<std::uint64_t>(estimated / 60, 3, 80);

  // Stops on the count when --files is given, else once the weights, read as medians, cover the
  // bytes to share; subagents check it too, so a fixed count is never passed.
  auto done = [&] {
    return options.files ? plan.size() >= *options.files
                         : weight_sum * kMedianTranscriptBytes >= rest_bytes;
  };
  // With no bytes to share nothing is planned, even when --files asks for transcripts.
  while (!done() && rest_bytes > 0) {
    const std::uint64_t project = rng.below(project_count);
    const std::string project_name =
        std::string(kProjectNames[project % kProjectNames.size()]) + "-" + std::to_string(project);
    TranscriptSpec main;
    main.session_id = plan_uuid(rng);
    main.cwd = "/home/dev/work/" + project_name;
    main.git_branch = rng.pick(kBranches);
    main.model = rng.pick(kModels);
    // Drawn uniformly to the millisecond in the window that ends at kCorpusEndMs.
    main.start_ms = kCorpusEndMs - static_cast<std::int64_t>(rng.below(kTwoYearsMs));
    main.offset_minutes = rng.chance(0.03) ? rng.pick(kOffsets) : 0;
    const fs::path folder =
        options.home / ".claude" / "projects" / ("-home-dev-work-" + project_name);
    // Log-normal with median 1, so most transcripts are small and a few are very large; capped at
    // the largest allowed ratio.
    const double main_weight =
        std::min(rng.log_normal(1.0, 1.3), kMaxTranscriptBytes / kMedianTranscriptBytes);
    plan.push_back({folder / (main.session_id + ".jsonl"), main});
    weights.push_back(main_weight);
    weight_sum += main_weight;
    // A quarter of main sessions get 1 to 4 subagent transcripts, in a folder named after the
    // session.
    if (!rng.chance(0.25)) continue;
    for (std::uint64_t a = rng.between(1, 4); a > 0 && !done(); --a) {
      // A subagent copies the main session's id, folder, branch and offset, starts 10 s to 10 min
      // later, and weighs 5% to 60% of the main one.
      TranscriptSpec agent = main;
      agent.agent_id = plan_uuid(rng).substr(0, 8);
      agent.model = rng.chance(0.5) ? "claude-haiku-4-5-20251001" : main.model;
      agent.start_ms += static_cast<std::int64_t>(rng.between(10'000, 600'000));
      plan.push_back(
          {folder / main.session_id / "subagents" / ("agent-" + agent.agent_id + ".jsonl"), agent});
      weights.push_back(main_weight * rng.log_uniform(0.05, 0.6));
      weight_sum += weights.back();
    }
  }
  for (std::size_t i = 0; i < plan.size(); ++i) {
    // Each weight's share of the sum times the bytes to share, at least 1 KiB: a weight of 2 in a
    // sum of 400 with 100 MiB to share gets 524288 bytes. The floor can make the sum pass the
    // total slightly.
    plan[i].spec.target_bytes = std::max<std::uint64_t>(
        1024, static_cast<std::uint64_t>(weights[i] / weight_sum * rest_bytes));
    // Each transcript's seed depends only on the corpus seed and its index, so its bytes do not
    // depend on which thread writes it or when.
    std::uint64_t seed_state = options.seed * 1'000'003 + i;
    plan[i].spec.seed = CorpusRng::split_mix(seed_state);
  }
  // The large transcript is added after scaling and keeps its exact size; its id comes from the
  // same rng after the loop, so it changes with the rest of the plan.
  if (big_bytes > 0) {
    TranscriptSpec big;
    big.session_id = plan_uuid(rng);
    big.cwd = "/home/dev/work/monorepo";
    big.git_branch = "main";
    big.model = kModels[0];
    // The middle of the window, the same instant most unusual transcripts are stamped with.
    big.start_ms = kCorpusEndMs - kTwoYearsMs / 2;
    big.target_bytes = static_cast<std::uint64_t>(big_bytes);
    big.seed = options.seed ^ 0xb16b00b5ULL;
    plan.push_back({options.home / ".claude" / "projects" / "-home-dev-work-monorepo" /
                        (big.session_id + ".jsonl"),
                    big});
  }
  return plan;
}

// Writes `copies` copies of `pattern` to `file`.
void write_repeated(std::FILE* file, std::string_view pattern, std::uint64_t copies) {
  std::string chunk;
  // A chunk of about 1 MiB of whole copies, or one copy when the pattern is longer than that; a
  // 41-byte pattern gives 1048576 / 41 = 25575 copies. The pattern must not be empty, as its size
  // divides.
  for (std::size_t i = 0; i < std::max<std::size_t>(1, (1 << 20) / pattern.size()); ++i)
    chunk += pattern;
  const std::uint64_t per_chunk = chunk.size() / pattern.size();
  // Whole chunks, then one shorter write for the remainder; 0 copies writes nothing.
  for (std::uint64_t left = copies; left > 0;) {
    const std::uint64_t now = std::min(left, per_chunk);
    const std::size_t bytes = static_cast<std::size_t>(now * pattern.size());
    if (std::fwrite(chunk.data(), 1, bytes, file) != bytes)
      throw std::runtime_error("cannot write a transcript");
    left -= now;
  }
}

// The counts of a transcript whose only counted line is one user line of `bytes` in all.
TranscriptCounts& count_one_user_line(TranscriptCounts& counts, std::uint64_t bytes,
                                      std::int64_t written_ms) {
  // Sets only these fields, leaving the rest as they were, and returns the same counts so a caller
  // can keep adding to them.
  counts.bytes = bytes;
  counts.lines = counts.user_lines = 1;
  counts.first_user_ms = written_ms;
  return counts;
}

// A transcript of one user line: its "type" key written as `type_key`, a time stamp, the member
// `member` whose value `write_value` writes (giving its size), and a short prompt.
template <class WriteValue>
void write_one_user_line(std::FILE* file, TranscriptCounts& counts, std::int64_t written_ms,
                         std::string_view type_key, std::string_view member,
                         WriteValue write_value) {
  // The key goes in as given, so an escaped spelling reaches the file unchanged.
  std::string head = "{\"" + std::string(type_key) + R"(":"user","timestamp":")";
  append_rfc3339(head, written_ms, 0);
  head += "\",\"" + std::string(member) + "\":";
  const std::string tail = R"(,"message":{"content":"one long line"}})"
                           "\n";
  std::fputs(head.c_str(), file);
  // write_value writes between head and tail and returns its own byte count, which the size below
  // relies on.
  const std::uint64_t value_bytes = write_value();
  std::fputs(tail.c_str(), file);
  // The size is head plus value plus tail, which is the whole file, since the file holds only this
  // line.
  count_one_user_line(counts, head.size() + value_bytes + tail.size(), written_ms);
}

// The extra transcripts of unusual shape, each a main session of its own project.
void write_odd_transcripts(const CorpusOptions& options, std::vector<fs::path>& paths,
                           std::vector<TranscriptCounts>& counts) {
  // Creating the folder, recording the path and adding a main counts entry in one step keeps paths
  // and counts index-aligned for write_corpus; the file closes when the returned handle goes out
  // of scope.
  auto open = [&](const char* project, const char* name) {
    const fs::path folder = options.home / ".claude" / "projects" / project;
    fs::create_directories(folder);
    paths.push_back(folder / name);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(paths.back().c_str(), "wb"),
                                                         std::fclose);
    if (!file) throw std::runtime_error("cannot write " + paths.back().string());
    counts.emplace_back().is_main = true;
    return file;
  };
  const std::int64_t written_ms = kCorpusEndMs - kTwoYearsMs / 2;
  auto user_line = [&](std::string_view prompt) {
    std::string line = R"({"type":"user","timestamp":")";
    append_rfc3339(line, written_ms, 0);
    line += R"(","message":{"content":")";
    line += prompt;
    line += "\"}}\n";
    return line;
  };
  if (options.crashed_mb > 0) {
    const auto file = open("-home-dev-work-crashed", "crashed.jsonl");
    // A whole user line, then an assistant line that stops inside a key with no line feed, then
    // zero bytes: only the first line counts as a line, but every byte counts toward the size.
    const std::string lines =
        user_line("before the crash") + R"({"type":"assistant","message":{"con)";  // cut off here
    std::fputs(lines.c_str(), file.get());
    const auto zeros = static_cast<std::uint64_t>(options.crashed_mb * kMiB);
    write_repeated(file.get(), std::string_view("\0", 1), zeros);
    count_one_user_line(counts.back(), lines.size() + zeros, written_ms);
  }
  if (options.long_line_mb > 0) {
    const auto file = open("-home-dev-work-long-line", "one-line.jsonl");
    write_one_user_line(file.get(), counts.back(), written_ms, "type", "toolUseResult", [&] {
      // The value is an object holding one string of L MiB of x, so 1 MiB adds 1048576 bytes plus
      // the 13 bytes of kOpen and kClose.
      constexpr std::string_view kOpen = R"({"stdout":")", kClose = R"("})";
      const auto filler = static_cast<std::uint64_t>(options.long_line_mb * kMiB);
      std::fputs(kOpen.data(), file.get());
      write_repeated(file.get(), "x", filler);
      std::fputs(kClose.data(), file.get());
      return kOpen.size() + filler + kClose.size();
    });
  }
  if (options.escaped_line_mb > 0) {
    // Small values of every kind, and a key written with an escape.
    const auto file = open("-home-dev-work-escaped-line", "escaped-line.jsonl");
    write_one_user_line(
        file.get(), counts.back(), written_ms, R"(\u0074ype)", "toolUseResult", [&] {
          // One copy is 41 bytes and ends in a comma; the closing 0 takes the last comma, and the
          // 3 extra bytes are the [, the 0 and the ].
          constexpr std::string_view kValues = R"(0,1,2,3,4,5,6,7,"",true,null,{"k":8},[9],)";
          const auto copies =
              static_cast<std::uint64_t>(options.escaped_line_mb * kMiB / kValues.size());
          std::fputs("[", file.get());
          write_repeated(file.get(), kValues, copies);
          std::fputs("0]", file.get());
          return copies * kValues.size() + 3;
        });
  }
  if (options.deep_line_mb > 0) {
    const auto file = open("-home-dev-work-deep-line", "deep-line.jsonl");
    write_one_user_line(file.get(), counts.back(), written_ms, "type", "toolUseResult", [&] {
      // D MiB of brackets, half opening and half closing: D = 1 nests 524288 arrays and writes
      // 1048576 bytes.
      const auto depth = static_cast<std::uint64_t>(options.deep_line_mb * kMiB / 2);
      write_repeated(file.get(), "[", depth);
      write_repeated(file.get(), "]", depth);
      return 2 * depth;
    });
  }
  if (options.sparse_gb > 0) {
    const auto file = open("-home-dev-work-sparse", "sparse.jsonl");
    const std::string line = user_line("before the hole");
    std::fputs(line.c_str(), file.get());
    const auto hole = static_cast<std::uint64_t>(options.sparse_gb * kMiB * 1024);
    // Flushed first so the buffered line is in the file before ftruncate grows it; the added
    // length reads as zero bytes and is counted in the size.
    if (std::fflush(file.get()) != 0 ||
        ::ftruncate(::fileno(file.get()), static_cast<off_t>(line.size() + hole)) != 0)
      throw std::runtime_error("cannot make a sparse transcript");
    count_one_user_line(counts.back(), line.size() + hole, written_ms);
  }
  if (options.models > 0) {
    const auto file = open("-home-dev-work-models", "many-models.jsonl");
    std::string time;
    append_rfc3339(time, written_ms, 0);
    std::string text = user_line("try every model");
    // Starts as a one-user-line count of size 0; size, lines and requests are set once the text is
    // built.
    TranscriptCounts& many = count_one_user_line(counts.back(), 0, written_ms);
    for (std::uint64_t i = 0; i < options.model_lines; ++i) {
      // Request i names model-(i mod M) with input 1 + i mod 7 and output 10 + i mod 13; for i = 8
      // and M = 3 that is model-2 with 2 and 18 tokens.
      const std::string model = "model-" + std::to_string(i % options.models);
      const std::uint64_t input = 1 + i % 7, output = 10 + i % 13;
      text += R"({"type":"assistant","timestamp":")" + time + R"(","requestId":"req_)" +
              std::to_string(i) + R"(","message":{"model":")" + model +
              R"(","usage":{"input_tokens":)" + std::to_string(input) + R"(,"output_tokens":)" +
              std::to_string(output) + "}}}\n";
      // Summed per model name so the manifest can list the expected usage; the cache fields stay
      // as they were.
      ModelUsage& usage = many.model_usage[model];
      usage.inputTokens += input;
      usage.outputTokens += output;
    }
    // The whole transcript is built in memory and written with one call.
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size())
      throw std::runtime_error("cannot write a transcript");
    many.bytes = text.size();
    // Added to the one line count_one_user_line already set for the user line.
    many.lines += options.model_lines;
    many.requests = options.model_lines;
  }
  if (options.prompt_mb > 0) {
    // Stamped at the end of the corpus, it heads the recent-session list.
    const auto file = open("-home-dev-work-pasted-log", "pasted-log.jsonl");
    std::string head = R"({"type":"user","timestamp":")";
    append_rfc3339(head, kCorpusEndMs, 0);
    // The prompt goes on in the log lines below, and the string is closed only by tail.
    head += R"(","message":{"content":"why does this fail?\n)";
    const std::string tail = R"("}})"
                             "\n";
    std::fputs(head.c_str(), file.get());
    // Whole escaped log lines, until the prompt holds at least the size asked for.
    const auto wanted = static_cast<std::uint64_t>(options.prompt_mb * kMiB);
    std::uint64_t written = 0;
    std::string log;
    // Each log line carries its quotes and line break already escaped in the raw text, so they
    // reach the file as JSON escapes; the prompt passes the size asked for by less than one line.
    for (std::uint64_t n = 0; written < wanted; ++n) {
      log = "2026-11-30T23:59:59.123Z INFO  worker-" + std::to_string(n % 16) + " request " +
            std::to_string(n) +
            R"( done: status=200 bytes=4096 path=\"/api/v1/items\" took 12 ms\n)";
      if (std::fwrite(log.data(), 1, log.size(), file.get()) != log.size())
        throw std::runtime_error("cannot write a transcript");
      written += log.size();
    }
    std::fputs(tail.c_str(), file.get());
    // Stamped at the end of the corpus, so this first_user_ms is the newest of all.
    count_one_user_line(counts.back(), head.size() + written + tail.size(), kCorpusEndMs);
  }
}

}  // namespace

fs::path manifest_path(const fs::path& home) {
  return home / "corpus-manifest.json";
}

CorpusSummary write_corpus(const CorpusOptions& options) {
  const fs::path root = options.home / ".claude";
  // An existing .claude is refused because the summary counts every project folder below it, not
  // only the ones written now.
  if (fs::exists(root)) {
    throw std::runtime_error(root.string() + " already exists; give an empty or new folder");
  }
  const std::vector<PlannedTranscript> plan = plan_corpus(options);
  // All folders exist before the threads start, so workers only open files.
  for (const PlannedTranscript& item : plan) fs::create_directories(item.path.parent_path());

  const CorpusText text(options.seed);
  std::vector<TranscriptCounts> counts(plan.size());
  // A shared work queue: each worker takes the next unclaimed index until the plan is used up or a
  // failure is flagged.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto worker = [&] {
    for (std::size_t i = next++; i < plan.size() && !failed; i = next++) {
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(plan[i].path.c_str(), "wb"),
                                                           std::fclose);
      if (!file) {
        // The failing worker stops, and the others stop before their next transcript; transcripts
        // already started are finished.
        failed = true;
        return;
      }
      // Each slot is written by one thread only and read after the joins, so counts needs no lock.
      counts[i] = write_transcript(text, plan[i].spec, file.get());
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < std::max(1u, options.threads); ++t) threads.emplace_back(worker);
  for (std::thread& thread : threads) thread.join();
  if (failed) throw std::runtime_error("cannot write a transcript below " + root.string());
  std::vector<fs::path> paths;
  for (const PlannedTranscript& item : plan) paths.push_back(item.path);
  // Written after the joins, one at a time, appending their paths and counts after the planned
  // ones.
  write_odd_transcripts(options, paths, counts);

  CorpusSummary summary;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    summary.totals.add(counts[i]);
    if (counts[i].is_main) {
      ++summary.main_transcripts;
      // Messages per main session are user lines plus requests; subagent transcripts are left out
      // of this maximum.
      summary.longest_session_messages =
          std::max(summary.longest_session_messages, counts[i].user_lines + counts[i].requests);
    } else {
      ++summary.subagent_transcripts;
    }
    // Strictly greater, so among equal sizes the earliest in paths is reported.
    if (counts[i].bytes > summary.largest_bytes) {
      summary.largest_bytes = counts[i].bytes;
      summary.largest_path = paths[i];
    }
  }
  // Counts every folder under projects, the unusual transcripts' own projects included.
  for (const auto& entry : fs::directory_iterator(root / "projects")) {
    if (entry.is_directory()) ++summary.projects;
  }
  // The totals stand for the whole corpus, not one main transcript, so the flag is cleared after
  // the sums.
  summary.totals.is_main = false;
  return summary;
}

void write_manifest(const CorpusOptions& options, const CorpusSummary& summary) {
  const TranscriptCounts& t = summary.totals;
  nlohmann::ordered_json model_usage = nlohmann::ordered_json::object();
  // The names come unique and sorted from the map, so they are appended without the ordered
  // object's linear search for an existing key (a corpus may name 100,000 models).
  auto& members = model_usage.get_ref<nlohmann::ordered_json::object_t&>();
  members.reserve(t.model_usage.size());
  for (const auto& [model, usage] : t.model_usage) {
    members.emplace_back(model, nlohmann::ordered_json{
                                    {"inputTokens", usage.inputTokens},
                                    {"outputTokens", usage.outputTokens},
                                    {"cacheReadInputTokens", usage.cacheReadInputTokens},
                                    {"cacheCreationInputTokens", usage.cacheCreationInputTokens}});
  }
  // Keys keep this order in the file; expected holds what a correct engine must report, with
  // totalSessions counting main transcripts only and totalMessages adding user lines and requests.
  nlohmann::ordered_json manifest = {
      {"seed", options.seed},
      {"bytes", t.bytes},
      {"transcripts", summary.main_transcripts + summary.subagent_transcripts},
      {"mainTranscripts", summary.main_transcripts},
      {"subagentTranscripts", summary.subagent_transcripts},
      {"projects", summary.projects},
      {"largestTranscript", summary.largest_path.string()},
      {"largestTranscriptBytes", summary.largest_bytes},
      {"lines", t.lines},
      {"progressAndSnapshotLines", t.skipped_kind_lines},
      {"damagedLines", t.damaged_lines},
      {"expected",
       {{"totalSessions", summary.main_transcripts},
        {"totalMessages", t.user_lines + t.requests},
        {"userLines", t.user_lines},
        {"requests", t.requests},
        {"toolCalls", t.tool_uses},
        {"firstSessionDate", t.first_user_ms ? utc_date(*t.first_user_ms) : ""},
        {"longestSessionMessages", summary.longest_session_messages},
        {"modelUsage", model_usage}}}};
  std::ofstream out(manifest_path(options.home));
  out << manifest.dump(2) << '\n';
  // The stream state is checked after the write, so a failed open or write throws.
  if (!out) throw std::runtime_error("cannot write " + manifest_path(options.home).string());
}

}  // namespace uvo::bench
