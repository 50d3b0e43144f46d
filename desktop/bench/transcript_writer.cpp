/*
 * Writes one synthetic JSONL transcript for a spec into an open FILE and returns counts of what it
 * wrote, so a reader's results can be compared with them. Every random choice draws from one
 * generator seeded with spec.seed. TranscriptBuilder appends each line into the line_ buffer,
 * flushes the buffer at 1 MiB and again at the end, and links each line to the uuid stamped before
 * it through parent_uuid_. A run adds an optional leading damaged or summary line, then turns
 * until the byte target is reached, then an optional unterminated last line. TranscriptCounts::add
 * merges results over many files.
 */
#include "transcript_writer.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "corpus_clock.hpp"

namespace uvo::bench {
namespace {

// Lines accumulate in line_ until the buffer reaches this size, which limits both memory use and
// the number of write calls.
constexpr std::size_t kFlushBytes = 1 << 20;
// Used for about 10% of requests in place of spec.model, so usage totals spread over several model
// keys.
constexpr std::array kOtherModels = {"claude-haiku-4-5-20251001", "claude-sonnet-4-20250514",
                                     "claude-opus-4-1-20250805"};
// tool_use_result picks its payload shape by these names, and "Task" falls to its final branch.
constexpr std::array kToolNames = {"Bash", "Read", "Edit", "Grep", "TodoWrite", "Task"};

// id links a tool_use block to its progress lines and its tool_result. name views a literal from
// kToolNames.
struct ToolUse {
  std::string id;
  std::string_view name;
};

// Holds references to the text and the spec, so both must outlive it. write_transcript keeps them
// alive by running the builder as a temporary.
class TranscriptBuilder {
 public:
  TranscriptBuilder(const CorpusText& text, const TranscriptSpec& spec, std::FILE* file)
      : text_(text), spec_(spec), file_(file), rng_(spec.seed), clock_ms_(spec.start_ms) {
    // An empty agent_id marks a main transcript. That choice decides isSidechain, agentId,
    // snapshot lines and the summary line.
    counts_.is_main = spec.agent_id.empty();
    slug_ = std::string(text.sentence(rng_).substr(0, 12));
    // Any character other than a lowercase letter becomes '-'. For example, the sentence "Fix the
    // bug." gives the slug "-ix-the-bug-".
    for (char& c : slug_) c = (c >= 'a' && c <= 'z') ? c : '-';
  }

  TranscriptCounts run() {
    // A byte order mark can appear only on the first line here.
    if (spec_.damaged_lines && rng_.chance(0.01)) byte_order_mark_line();
    if (counts_.is_main && rng_.chance(0.3)) summary_line();
    bool first_turn = true;
    // Flushed bytes plus buffered bytes. The target is a floor: writing stops only after the line
    // or turn that crosses it, so the file usually ends a little past the target.
    while (written_ + line_.size() < spec_.target_bytes) {
      turn(first_turn);
      first_turn = false;
    }
    // Runs after the loop, so this cut line is the last one in the file.
    if (spec_.damaged_lines && rng_.chance(0.02)) unterminated_last_line();
    // After the final flush, counts_.bytes equals the number of bytes handed to the file.
    flush();
    return counts_;
  }

 private:
  // ---- one exchange: a prompt, then requests and tool results until a text answer ----
  void turn(bool first_turn) {
    if (counts_.is_main) snapshot_line();
    user_prompt_line(first_turn);
    // Each step is one assistant request that may call tools, followed by progress and result
    // lines for every tool it called.
    const std::uint64_t steps = rng_.between(1, 6);
    for (std::uint64_t step = 0; step < steps; ++step) {
      std::vector<ToolUse> tools = assistant_request(true);
      for (const ToolUse& tool : tools) {
        for (std::uint64_t p = rng_.between(0, 3); p > 0; --p) progress_line(tool);
        tool_result_line(tool);
        // Stops close to the target, even though this leaves the turn without its closing text
        // answer.
        if (written_ + line_.size() >= spec_.target_bytes) return;
      }
      if (spec_.damaged_lines && rng_.chance(0.004)) damaged_line();
      if (written_ + line_.size() >= spec_.target_bytes) return;
    }
    // With tools disallowed, this request carries a text block and no tool_use.
    assistant_request(false);
    if (rng_.chance(0.02)) api_error_line();
    if (rng_.chance(0.03)) system_line();
  }

  // ---- line builders ----
  void user_prompt_line(bool first_turn) {
    begin_line(true);
    line_.append(R"(,"type":"user","message":{"role":"user","content":)");
    if (rng_.chance(0.8)) {
      line_.push_back('"');
      line_.append(text_.sentence(rng_));
      // On the first turn, half of the string prompts get a long escaped tail, which keeps the
      // JSON string valid.
      if (first_turn && rng_.chance(0.5)) text_.append_escaped(line_, rng_, rng_.between(50, 2000));
      line_.push_back('"');
    } else {
      line_.append(R"([{"type":"text","text":")");
      line_.append(text_.sentence(rng_));
      line_.append(R"("}])");
    }
    line_.append("}");
    // Appended after the message object closes, so isMeta is a top-level member.
    if (rng_.chance(0.05)) line_.append(R"(,"isMeta":true)");
    end_user_line();
  }

  void tool_result_line(const ToolUse& tool) {
    // The result size limit is target/4 clamped to the range 400 to 200,000. For example, a target
    // of 1,000,000 gives 200,000, and a target of 800 gives 400.
    const auto max_bytes =
        static_cast<double>(std::clamp<std::uint64_t>(spec_.target_bytes / 4, 400, 200'000));
    const auto result_bytes = static_cast<std::size_t>(rng_.log_uniform(200, max_bytes));
    begin_line(true);
    line_.append(R"(,"type":"user","message":{"role":"user","content":[{"tool_use_id":")");
    line_.append(tool.id);
    line_.append(R"(","type":"tool_result","content":)");
    const bool list_content = rng_.chance(0.2);
    line_.append(list_content ? R"([{"type":"text","text":")" : "\"");
    const std::size_t body_start = line_.size();
    text_.append_escaped(line_, rng_, result_bytes);
    // The body is already escaped, so the same text can be repeated inside toolUseResult without
    // escaping it again.
    const std::string body = line_.substr(body_start);
    line_.append(list_content ? "\"}]" : "\"");
    line_.append(R"(,"is_error":)");
    line_.append(rng_.chance(0.05) ? "true" : "false");
    line_.append("}]}");
    line_.append(R"(,"uuid":")");
    append_uuid();
    line_.append(R"(","timestamp":")");
    append_time(rng_.between(200, 30'000));
    line_.append(R"(","toolUseResult":)");
    tool_use_result(tool, body);
    line_.append("}\n");
    // Tool results are counted as user lines and can set first_user_ms, just like prompts.
    ++counts_.user_lines;
    note_user_time();
    end_line();
  }

  void tool_use_result(const ToolUse& tool, const std::string& body) {
    if (tool.name == "Bash") {
      line_.append(R"({"stdout":")").append(body);
      line_.append(R"(","stderr":"","interrupted":false,"isImage":false})");
    } else if (tool.name == "Read") {
      line_.append(R"({"type":"text","file":{"filePath":")").append(text_.file_path(rng_));
      line_.append(R"(","content":")").append(body);
      line_.append(R"(","numLines":)").append(std::to_string(rng_.between(1, 2000)));
      line_.append(R"(,"startLine":1,"totalLines":)").append(std::to_string(rng_.between(1, 5000)));
      line_.append("}}");
    } else if (tool.name == "Edit") {
      line_.append(R"({"filePath":")").append(text_.file_path(rng_));
      line_.append(R"(","oldString":")").append(text_.sentence(rng_));
      line_.append(R"(","newString":")").append(text_.sentence(rng_));
      line_.append(R"(","originalFile":")").append(body);
      line_.append(
          R"(","structuredPatch":[{"oldStart":12,"oldLines":3,"newStart":12,"newLines":4,"lines":[" ctx","-)");
      line_.append(text_.sentence(rng_)).append(R"(","+)").append(text_.sentence(rng_));
      line_.append(R"(","+  }"]}],"userModified":false,"replaceAll":false})");
    } else if (tool.name == "Grep") {
      line_.append(R"({"mode":"content","numFiles":3,"filenames":[")")
          .append(text_.file_path(rng_));
      line_.append(R"(",")").append(text_.file_path(rng_));
      line_.append(R"("],"content":")").append(body).append(R"(","numLines":42})");
    } else if (tool.name == "TodoWrite") {
      line_.append(R"({"oldTodos":[],"newTodos":[{"content":")").append(text_.sentence(rng_));
      line_.append(R"(","status":"in_progress","activeForm":"Working"}]})");
    } else {
      line_.append(R"({"status":"completed","prompt":")").append(text_.sentence(rng_));
      line_.append(R"(","content":[{"type":"text","text":")").append(body);
      line_.append(R"("}],"totalDurationMs":)").append(std::to_string(rng_.between(1000, 900'000)));
      line_.append(R"(,"totalTokens":)").append(std::to_string(rng_.between(1000, 90'000)));
      line_.append(R"(,"usage":{"input_tokens":3,"output_tokens":400,"service_tier":"standard"}})");
    }
  }

  // One model request: 1 to 4 lines sharing a request id; each line carries one content
  // block and the usage of the request, the output counter growing to its final value.
  std::vector<ToolUse> assistant_request(bool may_use_tools) {
    const std::string request_id = "req_011C" + random_base62(22);
    const std::string message_id = "msg_01" + random_base62(22);
    // Uses the spec's model about 90% of the time.
    const std::string model = rng_.chance(0.9) ? spec_.model : rng_.pick(kOtherModels);
    std::vector<std::string_view> blocks;
    if (rng_.chance(0.3)) blocks.push_back("thinking");
    // Text is forced when tools are not allowed, so the closing answer has text to show.
    if (rng_.chance(0.7) || !may_use_tools) blocks.push_back("text");
    std::vector<ToolUse> tools;
    if (may_use_tools) {
      // The cap of 4 blocks limits the tool count. For example, thinking plus text already makes 2
      // blocks, so a draw of 3 adds only 2 tool_use blocks.
      for (std::uint64_t t = rng_.between(1, 3); t > 0 && blocks.size() < 4; --t) {
        blocks.push_back("tool_use");
        tools.push_back({"toolu_01" + random_base62(22), rng_.pick(kToolNames)});
      }
    }
    // Guarantees that every request writes at least one line.
    if (blocks.empty()) blocks.push_back("text");
    const ModelUsage usage{rng_.between(1, 12), rng_.between(20, 4000), rng_.between(0, 150'000),
                           rng_.between(0, 20'000)};
    std::size_t next_tool = 0;
    // Each block gets its own line, and all lines of the request share the message id, the request
    // id and the model.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const bool last = i + 1 == blocks.size();
      begin_line(false);
      line_.append(R"(,"message":{"id":")").append(message_id);
      line_.append(R"(","type":"message","role":"assistant","model":")").append(model);
      line_.append(R"(","content":[)");
      if (blocks[i] == "thinking") {
        line_.append(R"({"type":"thinking","thinking":")");
        text_.append_escaped(line_, rng_, rng_.between(100, 3000));
        line_.append(R"(","signature":")").append(random_base62(120)).append("\"}");
      } else if (blocks[i] == "text") {
        line_.append(R"({"type":"text","text":")");
        text_.append_escaped(line_, rng_, rng_.between(40, 1500));
        line_.append("\"}");
      } else {
        // tool_use blocks come after thinking and text in blocks, so tools are used up in the
        // order they were created.
        const ToolUse& tool = tools[next_tool++];
        line_.append(R"({"type":"tool_use","id":")").append(tool.id);
        line_.append(R"(","name":")").append(tool.name);
        line_.append(R"(","input":{"command":")").append(text_.command(rng_));
        line_.append(R"(","description":")").append(text_.sentence(rng_));
        line_.append(R"(","file_path":")").append(text_.file_path(rng_)).append("\"}}");
        ++counts_.tool_uses;
      }
      line_.append(R"(],"stop_reason":)").append(last ? "\"tool_use\"" : "null");
      line_.append(R"(,"stop_sequence":null,"usage":)");
      ModelUsage line_usage = usage;
      // Earlier lines report a partial output count no larger than the final one. A reader that
      // sums every line would therefore overcount; only the last line holds the request's totals.
      if (!last) line_usage.outputTokens = rng_.between(1, usage.outputTokens);
      append_usage(line_usage);
      line_.append(R"(},"requestId":")").append(request_id);
      line_.append(R"(","type":"assistant","uuid":")");
      append_uuid();
      line_.append(R"(","timestamp":")");
      append_time(rng_.between(300, 20'000));
      line_.append("\"}\n");
      end_line();
    }
    // Usage is added once per request, however many lines the request spans.
    ++counts_.requests;
    ModelUsage& total = counts_.model_usage[model];
    total.inputTokens += usage.inputTokens;
    total.outputTokens += usage.outputTokens;
    total.cacheReadInputTokens += usage.cacheReadInputTokens;
    total.cacheCreationInputTokens += usage.cacheCreationInputTokens;
    return tools;
  }

  // An error reported by the assistant itself: no request id, so it counts as no message.
  void api_error_line() {
    // Adds nothing to counts_ except the line count.
    begin_line(false);
    line_.append(R"(,"type":"assistant","uuid":")");
    append_uuid();
    line_.append(R"(","timestamp":")");
    append_time(500);
    line_.append(
        R"(","message":{"id":"x","model":"<synthetic>","role":"assistant","type":"message","content":[{"type":"text","text":"API Error: Request timed out."}],"usage":{"input_tokens":0,"output_tokens":0,"cache_creation_input_tokens":0,"cache_read_input_tokens":0}},"isApiErrorMessage":true})");
    line_.append("\n");
    end_line();
  }

  void progress_line(const ToolUse& tool) {
    begin_line(false);
    line_.append(R"(,"type":"progress","data":)");
    if (rng_.chance(0.5)) {
      line_.append(R"({"type":"bash_progress","output":")");
      text_.append_escaped(line_, rng_, rng_.between(40, 600));
      line_.append(R"(","fullOutput":")");
      text_.append_escaped(line_, rng_, rng_.between(100, 3000));
      line_.append(R"(","elapsedTimeSeconds":)").append(std::to_string(rng_.between(1, 90)));
      line_.append(R"(,"totalLines":)").append(std::to_string(rng_.between(1, 400))).append("}");
    } else {
      line_.append(R"({"type":"hook_progress","hookEvent":"PostToolUse","hookName":"PostToolUse:)");
      line_.append(tool.name).append(R"(","command":"npx prettier --write"})");
    }
    // This id is drawn independently of the tool, while parentToolUseID ties the line to its
    // tool_use.
    line_.append(R"(,"toolUseID":"bash-progress-)").append(std::to_string(rng_.below(9)));
    line_.append(R"(","parentToolUseID":")").append(tool.id);
    line_.append(R"(","uuid":")");
    append_uuid();
    line_.append(R"(","timestamp":")");
    append_time(rng_.between(200, 5000));
    line_.append("\"}\n");
    // Progress lines are counted as a kind the reader skips.
    ++counts_.skipped_kind_lines;
    end_line();
  }

  // Written before each prompt; its time sits inside the snapshot, not at the top level.
  void snapshot_line() {
    // Uses uuid() rather than append_uuid() and writes no parentUuid, so the parent chain passes
    // over the snapshot.
    const std::string message_id = uuid();
    line_.append(R"({"type":"file-history-snapshot","messageId":")").append(message_id);
    line_.append(R"(","snapshot":{"messageId":")").append(message_id);
    line_.append(R"(","trackedFileBackups":{)");
    for (std::uint64_t f = rng_.between(0, 3); f > 0; --f) {
      line_.push_back('"');
      line_.append(text_.file_path(rng_));
      line_.append(R"(":{"backupFileName":")").append(random_base62(16));
      line_.append(R"(@v2","version":2,"backupTime":")");
      // A zero advance stamps the backup with the current clock.
      append_time(0);
      // Commas separate the entries. For example, with f=3, entries 3 and 2 end with a comma and
      // entry 1 does not.
      line_.append(f > 1 ? "\"}," : "\"}");
    }
    line_.append(R"(},"timestamp":")");
    append_time(100);
    line_.append(R"("},"isSnapshotUpdate":false})");
    line_.append("\n");
    ++counts_.skipped_kind_lines;
    end_line();
  }

  // Adds only to the line count. Its leafUuid becomes the parent of the next line.
  void summary_line() {
    line_.append(R"({"type":"summary","summary":")").append(text_.sentence(rng_));
    line_.append(R"(","leafUuid":")");
    append_uuid();
    line_.append("\"}\n");
    end_line();
  }

  // A compaction marker that adds only to the line count.
  void system_line() {
    begin_line(false);
    line_.append(
        R"(,"type":"system","subtype":"compact_boundary","content":"Conversation compacted","isMeta":false,"timestamp":")");
    append_time(1000);
    line_.append(R"(","uuid":")");
    append_uuid();
    line_.append(R"(","level":"info","compactMetadata":{"trigger":"auto","preTokens":)");
    line_.append(std::to_string(rng_.between(100'000, 170'000))).append("}}\n");
    end_line();
  }

  // ---- damaged lines: none of them may count ----
  void damaged_line() {
    // The line is built aside, so only damaged_lines and the line count change. Its uuid still
    // becomes the next line's parent.
    std::string good = uncounted_user_line();
    switch (rng_.below(3)) {
      case 0:  // cut short, as by a crash while writing
        // Keeping at most size-2 bytes always drops the closing "}\n", so the JSON never
        // completes. The added newline keeps the following line separate.
        good.resize(rng_.between(1, good.size() - 2));
        good.push_back('\n');
        break;
      case 1: {  // a byte sequence that is not UTF-8, inside a member the reader skips
        // begin_line writes "version":" into every such line, and 11 is the length of that text,
        // so the bytes land at the start of the version value.
        const std::size_t at = good.find("\"version\":\"") + 11;
        good.insert(at, "\xC3\x28\xFF");
        break;
      }
      default:
        // A byte order mark in the middle of the file instead of at its start.
        good.insert(0, "\xEF\xBB\xBF");
    }
    line_.append(good);
    ++counts_.damaged_lines;
    end_line();
  }

  void byte_order_mark_line() {
    line_.append("\xEF\xBB\xBF");
    line_.append(uncounted_user_line());
    ++counts_.damaged_lines;
    end_line();
  }

  void unterminated_last_line() {
    std::string good = uncounted_user_line();
    // Halving also drops the newline, so the file ends without one.
    good.resize(good.size() / 2);
    line_.append(good);
    ++counts_.damaged_lines;
    end_line();
  }

  // A whole user line built aside, for damaging; it touches no count.
  std::string uncounted_user_line() {
    // The helpers write into line_, so the pending buffer is moved aside and restored once the
    // line has been built.
    std::string saved = std::move(line_);
    line_.clear();
    begin_line(true);
    line_.append(R"(,"type":"user","message":{"role":"user","content":")");
    line_.append(text_.sentence(rng_));
    line_.append(R"("},"uuid":")");
    append_uuid();
    line_.append(R"(","timestamp":")");
    append_time(0);
    line_.append("\"}\n");
    std::string built = std::move(line_);
    line_ = std::move(saved);
    return built;
  }

  // ---- shared pieces ----
  void begin_line(bool user) {
    line_.append(R"({"parentUuid":)");
    // The first line of a transcript has a null parentUuid.
    if (parent_uuid_.empty()) {
      line_.append("null");
    } else {
      line_.push_back('"');
      line_.append(parent_uuid_).push_back('"');
    }
    line_.append(R"(,"isSidechain":)").append(counts_.is_main ? "false" : "true");
    line_.append(R"(,"userType":"external","cwd":")").append(spec_.cwd);
    line_.append(R"(","sessionId":")").append(spec_.session_id);
    // For example, seed 83 gives version "2.0.3".
    line_.append(R"(","version":"2.0.)").append(std::to_string(spec_.seed % 40));
    line_.append(R"(","gitBranch":")").append(spec_.git_branch).push_back('"');
    if (!counts_.is_main) line_.append(R"(,"agentId":")").append(spec_.agent_id).push_back('"');
    // Non-user lines always carry the slug, and user lines carry it half the time.
    if (!user || rng_.chance(0.5)) line_.append(R"(,"slug":")").append(slug_).push_back('"');
  }

  // Ends a user prompt line: its own uuid and time stamp, counted as a user line.
  void end_user_line() {
    line_.append(R"(,"uuid":")");
    append_uuid();
    line_.append(R"(","timestamp":")");
    append_time(rng_.between(5'000, 600'000));
    line_.append("\"}\n");
    ++counts_.user_lines;
    note_user_time();
    end_line();
  }

  void note_user_time() {
    // Keeps the earliest clock value seen on any user line.
    if (!counts_.first_user_ms || clock_ms_ < *counts_.first_user_ms)
      counts_.first_user_ms = clock_ms_;
  }

  void end_line() {
    ++counts_.lines;
    // Flushes only once the buffer reaches 1 MiB, so many lines share one write.
    if (line_.size() >= kFlushBytes) flush();
  }

  void flush() {
    std::fwrite(line_.data(), 1, line_.size(), file_);
    written_ += line_.size();
    counts_.bytes += line_.size();
    line_.clear();
  }

  void append_time(std::uint64_t advance_ms) {
    // The clock moves forward before stamping, so each stamp is at least as late as the previous
    // one. spec_.offset_minutes is applied only when formatting.
    clock_ms_ += static_cast<std::int64_t>(advance_ms);
    append_rfc3339(line_, clock_ms_, spec_.offset_minutes);
  }

  void append_usage(const ModelUsage& usage) {
    line_.append(R"({"input_tokens":)").append(std::to_string(usage.inputTokens));
    line_.append(R"(,"cache_creation_input_tokens":)")
        .append(std::to_string(usage.cacheCreationInputTokens));
    line_.append(R"(,"cache_read_input_tokens":)")
        .append(std::to_string(usage.cacheReadInputTokens));
    line_.append(R"(,"cache_creation":{"ephemeral_5m_input_tokens":)");
    line_.append(std::to_string(usage.cacheCreationInputTokens));
    line_.append(R"(,"ephemeral_1h_input_tokens":0},"output_tokens":)")
        .append(std::to_string(usage.outputTokens));
    line_.append(R"(,"service_tier":"standard"})");
  }

  void append_uuid() {
    // Each stamped uuid becomes the parentUuid of the next line that calls begin_line.
    parent_uuid_ = uuid();
    line_.append(parent_uuid_);
  }

  std::string uuid() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(36, '-');
    const std::uint64_t a = rng_.next(), b = rng_.next();
    for (int i = 0, nibble = 0; i < 36; ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23) continue;
      // Nibbles 0 to 15 come from a and 16 to 31 from b, lowest bits first, and the dash positions
      // are skipped.
      const std::uint64_t bits = nibble < 16 ? a >> (nibble * 4) : b >> ((nibble - 16) * 4);
      out[i] = kHex[bits & 0xf];
      ++nibble;
    }
    // Position 14 is the first digit of the third group, set to 4.
    out[14] = '4';
    return out;
  }

  std::string random_base62(std::size_t length) {
    static constexpr char kAlphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string out(length, '0');
    for (char& c : out) c = kAlphabet[rng_.below(62)];
    return out;
  }

  // text_ and spec_ are borrowed references and must outlive the builder.
  const CorpusText& text_;
  const TranscriptSpec& spec_;
  std::FILE* file_;
  CorpusRng rng_;
  std::int64_t clock_ms_;
  std::string line_;
  // The number of bytes already flushed to file_, not counting what is still buffered in line_.
  std::uint64_t written_ = 0;
  // The uuid most recently stamped, which becomes the next line's parentUuid. It is empty until
  // the first uuid is written.
  std::string parent_uuid_;
  std::string slug_;
  TranscriptCounts counts_;
};

}  // namespace

// Merges another file's counts. Model usage is summed per model key, and first_user_ms keeps the
// earlier of the two values, ignoring a side that has none.
void TranscriptCounts::add(const TranscriptCounts& other) {
  bytes += other.bytes;
  lines += other.lines;
  damaged_lines += other.damaged_lines;
  skipped_kind_lines += other.skipped_kind_lines;
  user_lines += other.user_lines;
  requests += other.requests;
  tool_uses += other.tool_uses;
  for (const auto& [model, usage] : other.model_usage) {
    ModelUsage& total = model_usage[model];
    total.inputTokens += usage.inputTokens;
    total.outputTokens += usage.outputTokens;
    total.cacheReadInputTokens += usage.cacheReadInputTokens;
    total.cacheCreationInputTokens += usage.cacheCreationInputTokens;
  }
  if (other.first_user_ms && (!first_user_ms || *other.first_user_ms < *first_user_ms)) {
    first_user_ms = other.first_user_ms;
  }
}

TranscriptCounts write_transcript(const CorpusText& text, const TranscriptSpec& spec,
                                  std::FILE* file) {
  // The builder lives only for this call, so the references it holds stay valid throughout.
  return TranscriptBuilder(text, spec, file).run();
}

}  // namespace uvo::bench
