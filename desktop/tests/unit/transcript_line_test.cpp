// Reading one transcript line with the strict rules the statistics depend on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "transcripts/transcript_line.hpp"

namespace uvo {
namespace {

// A compact description of what a line read into, or "fail".
std::string describe(const std::optional<JsonlLine>& line) {
  // An empty optional becomes the string "fail", so lines that fail and lines that read can be
  // compared as plain strings in the same tables.
  if (!line) return "fail";
  std::string out = "type=" + std::string(line->type);
  // Optional members are added in a fixed order (ts, req, cwd, branch), whatever their order in
  // the text: keys written as cwd, gitBranch, requestId, type still describe as "type=assistant
  // ts=... req=r cwd=/w branch=main".
  auto add = [&](const char* name, const std::optional<std::string_view>& value) {
    if (value) out += std::string(" ") + name + "=" + std::string(*value);
  };
  add("ts", line->timestamp);
  add("req", line->request_id);
  add("cwd", line->cwd);
  add("branch", line->git_branch);
  // " msg" marks that a message was read, even one with nothing to show: {"content":42} gives
  // "type=user msg", while "message":null gives no msg at all.
  if (line->message) {
    out += " msg";
    // An empty model is printed like an absent one, so the two cannot be told apart in the
    // expected strings.
    if (!line->model().empty()) out += " model=" + std::string(line->model());
    // The four counters print in the order input, output, cache read, cache creation, and an
    // absent counter prints as 0: "usage":{} gives usage=0,0,0,0, while "usage":null leaves usage
    // out.
    if (const auto usage = line->usage()) {
      out += " usage=" + std::to_string(usage->input_tokens) + "," +
             std::to_string(usage->output_tokens) + "," +
             std::to_string(usage->cache_read_input_tokens) + "," +
             std::to_string(usage->cache_creation_input_tokens);
    }
    // The optional is tested, not its length, so an empty prompt still shows: content "" gives
    // "prompt=".
    if (const auto prompt = line->first_prompt()) out += " prompt=" + std::string(*prompt);
    // Tools are shown only when at least one tool use was counted.
    if (line->tool_use_count() > 0) out += " tools=" + std::to_string(line->tool_use_count());
  }
  return out;
}

// Reads the text with the one-pass deserializer; results from the general parser go straight to
// the optional overload instead.
std::string describe(std::string_view text) {
  return describe(JsonlLine::deserialize(text));
}

// Opens depth brackets and closes them, with no elements between them: nested_content(3) is
// "[[[]]]", three levels of nesting in 2×3 bytes.
std::string nested_content(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

// Each case pairs a line with the description it must read into, and each text goes through both
// the one-pass deserializer and the general parser. The table pins rules such as these. A repeated
// key fails only when it is a key that is read: two "uuid" pass, two "requestId" fail. Counters
// must be plain non-negative integers up to 2^64−1, so 12.0, 1e2, -1 and 18446744073709551616
// fail, while -0 reads as 0. A positional line needs exactly six elements.
TEST(JsonlLine, ReadsOrFailsLinesByTheRules) {
  // A usage array fills the counters by position, input first, and more than four elements fail.
  // Numbers that are not read, such as 1e400 or -9223372036854775809 in a skipped member, need
  // only be well-formed JSON numbers.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      // Object form, skipped members of any shape, keys in any order.
      {R"({"type":"user"})", "type=user"},
      {R"({"parentUuid":null,"isSidechain":false,"type":"user","x":{"y":[1,2.5,-3,"z",true]}})",
       "type=user"},
      {R"({"timestamp":"2026-01-02T03:04:05Z","cwd":"/w","gitBranch":"main","requestId":"r","type":"assistant"})",
       "type=assistant ts=2026-01-02T03:04:05Z req=r cwd=/w branch=main"},
      {R"({"type":"User"})", "type=User"},
      {R"({"type":"user","timestamp":null,"requestId":null,"message":null,"cwd":null,"gitBranch":null})",
       "type=user"},
      {"  {\"type\":\"user\"} \t\r", "type=user"},
      {R"({"typ\u0065":"user"})", "type=user"},
      // Required and kinds.
      {R"({"timestamp":"2026-01-02T03:04:05Z"})", "fail"},
      {R"({"type":null})", "fail"},
      {R"({"type":1})", "fail"},
      {R"({"type":"user","timestamp":5})", "fail"},
      {R"({"type":"user","cwd":["a"]})", "fail"},
      {R"({"type":"user","message":"hello"})", "fail"},
      {R"({"type":"user","message":{"model":7}})", "fail"},
      {R"("user")", "fail"},
      {"null", "fail"},
      // Repeated keys: members fail, other keys do not.
      {R"({"type":"assistant","requestId":"a","requestId":"b"})", "fail"},
      {R"({"type":"user","type":"user"})", "fail"},
      {R"({"type":"user","timestamp":null,"timestamp":null})", "fail"},
      {R"({"type":"user","uuid":"a","uuid":"b"})", "type=user"},
      {R"({"type":"user","message":{"content":"a","content":"b"}})", "fail"},
      {R"({"type":"user","message":{"x":1,"x":2,"content":"a"}})", "type=user msg prompt=a"},
      {R"({"type":"assistant","message":{"usage":{"input_tokens":1,"input_tokens":1}}})", "fail"},
      {R"({"type":"assistant","message":{"usage":{"speed":1,"speed":2}}})",
       "type=assistant msg usage=0,0,0,0"},
      // Counters.
      {R"({"type":"assistant","message":{"usage":{}}})", "type=assistant msg usage=0,0,0,0"},
      {R"({"type":"assistant","message":{"usage":null}})", "type=assistant msg"},
      {R"({"type":"assistant","message":{"usage":{"input_tokens":1,"output_tokens":2,"cache_read_input_tokens":3,"cache_creation_input_tokens":4,"service_tier":"x"}}})",
       "type=assistant msg usage=1,2,3,4"},
      {R"({"type":"assistant","message":{"usage":{"output_tokens":18446744073709551615}}})",
       "type=assistant msg usage=0,18446744073709551615,0,0"},
      {R"({"type":"assistant","message":{"usage":{"output_tokens":18446744073709551616}}})",
       "fail"},
      {R"({"type":"assistant","message":{"usage":{"input_tokens":12.0}}})", "fail"},
      {R"({"type":"assistant","message":{"usage":{"input_tokens":1e2}}})", "fail"},
      {R"({"type":"assistant","message":{"usage":{"input_tokens":-1}}})", "fail"},
      {R"({"type":"assistant","message":{"usage":{"input_tokens":null}}})", "fail"},
      {R"({"type":"assistant","message":{"usage":{"input_tokens":"5"}}})", "fail"},
      {R"({"type":"assistant","message":{"usage":[1,2]}})", "type=assistant msg usage=1,2,0,0"},
      {R"({"type":"assistant","message":{"usage":[]}})", "type=assistant msg usage=0,0,0,0"},
      {R"({"type":"assistant","message":{"usage":[1,2,3,4,5]}})", "fail"},
      {R"({"type":"assistant","message":{"usage":"none"}})", "fail"},
      // Positional form.
      {R"(["assistant",null,null,null,null,null])", "type=assistant"},
      {R"(["assistant",null,null,null,null])", "fail"},
      {R"(["assistant",null,null,null,null,null,null])", "fail"},
      {R"([null,null,null,null,null,null])", "fail"},
      {R"(["user","2026-01-02T03:04:05Z","r",["m","hi",[1]],"/w","b"])",
       "type=user ts=2026-01-02T03:04:05Z req=r cwd=/w branch=b msg model=m usage=1,0,0,0 "
       "prompt=hi"},
      {R"(["user",null,null,["m","hi"],null,null])", "fail"},
      {R"({"type":"user","message":["m",null,null,null]})", "fail"},
      // Surplus characters, byte-order mark, broken text.
      {R"({"type":"user"} x)", "fail"},
      {R"({"type":"user"}{"type":"user"})", "fail"},
      {"\xEF\xBB\xBF{\"type\":\"user\"}", "fail"},
      {R"({"type":"user")", "fail"},
      {"{\"type\":\"us\xff\"}", "fail"},
      {"{\"type\":\"user\",\"x\":\"\xc3\"}", "fail"},
      {"", "fail"},
      // Skipped members are checked as strictly as read ones (the first case was found by fuzzing).
      {R"({"type":"user","uuid":"a":{"b":1}})", "fail"},
      {R"({"type":"user","x":1 2})", "fail"},
      {R"({"type":"user","x":[1 2]})", "fail"},
      {R"({"type":"user","x":{"a" 1}})", "fail"},
      {R"({"type":"user","x":tru})", "fail"},
      {R"({"type":"user","x":nul})", "fail"},
      {R"({"type":"user","x":01})", "fail"},
      {R"({"type":"user","x":1.})", "fail"},
      {R"({"type":"user","x":"\q"})", "fail"},
      {R"({"type":"user","x":"\u12"})", "fail"},
      {R"({"type":"user","x":"\ud800"})", "type=user"},
      {R"({"type":"user","x":"\ud800\u0041"})", "type=user"},
      {R"({"type":"user","x":"\udc00"})", "type=user"},
      {R"({"type":"user","x":"\ud83d\ude00 \\ \" \/ \b\f\n\r\t"})", "type=user"},
      {"{\"type\":\"user\",\"x\":\"a\tb\"}", "fail"},
      {R"({"type":"user","x":[true,false,null,-1.5e-3,{"":{}}]})", "type=user"},
      // Content: prompt text and tool uses.
      {R"({"type":"user","message":{"content":""}})", "type=user msg prompt="},
      {R"({"type":"user","message":{"content":[{"type":"tool_result","content":"x"},{"type":"text","text":"hi"}]}})",
       "type=user msg prompt=hi"},
      {R"({"type":"user","message":{"content":[{"type":"tool_result","content":"x"}]}})",
       "type=user msg"},
      {R"({"type":"user","message":{"content":["a",{"text":5},{"text":"b"}]}})",
       "type=user msg prompt=b"},
      {R"({"type":"user","message":{"content":[{"text":"a","text":"b"}]}})",
       "type=user msg prompt=b"},
      {R"({"type":"user","message":{"content":42}})", "type=user msg"},
      {R"({"type":"user","message":{"content":{"text":"a"}}})", "type=user msg"},
      {R"({"type":"assistant","message":{"content":[{"type":"tool_use"},{"type":"tool_use","id":1}]}})",
       "type=assistant msg tools=2"},
      {R"({"type":"assistant","message":{"content":[{"type":"Tool_use"},{"type":"text","text":"x"}]}})",
       "type=assistant msg prompt=x"},
      {R"({"type":"assistant","message":{"content":"tool_use"}})",
       "type=assistant msg prompt=tool_use"},
      // Read texts are unescaped; escaped keys are compared by their text.
      {R"({"type":"user","message":{"content":"a\nb \u00e9 \ud83d\ude00 \"q\" \/"}})",
       "type=user msg prompt=a\nb \u00e9 \U0001F600 \"q\" /"},
      {R"({"type":"as\u0073istant","message":{"model":"m\t1","content":[{"type":"tool\u005fuse"}]}})",
       "type=assistant msg model=m\t1 tools=1"},
      {R"({"type":"user","message":{"cont\u0065nt":"p"},"cw\u0064":"/w"})",
       "type=user cwd=/w msg prompt=p"},
      {R"({"type":"user","cwd":"C:\\Users\\dev"})", "type=user cwd=C:\\Users\\dev"},
      {R"({"type":"user","message":{"content":"a","cont\u0065nt":"b"}})", "fail"},
      // Numbers at the edges of 64 bits, in skipped members and in counters.
      {R"({"type":"assistant","message":{"usage":{"input_tokens":9999999999999999999}}})",
       "type=assistant msg usage=9999999999999999999,0,0,0"},
      {R"({"type":"assistant","message":{"usage":{"input_tokens":-0}}})",
       "type=assistant msg usage=0,0,0,0"},
      {R"({"type":"assistant","message":{"usage":{"input_tokens":-0.0}}})", "fail"},
      {R"({"type":"assistant","message":{"usage":{"input_tokens":00}}})", "fail"},
      {R"({"type":"user","x":[-9223372036854775808,18446744073709551615,-0,0.5,1E+2,1e-400]})",
       "type=user"},
      // A skipped value, whatever it is: numbers that are not read need only be numbers.
      {R"({"type":"user","x":-9223372036854775809})", "type=user"},
      {R"({"type":"user","x":1e400})", "type=user"},
      {R"({"type":"user","x":[18446744073709551616,-1e400,123456789012345678901234567890e999]})",
       "type=user"},
      {R"({"type":"user","message":{"content":18446744073709551616}})", "type=user msg"},
      {R"({"type":"user","message":{"content":[1e400,{"n":-9223372036854775809,"text":"hi"}]}})",
       "type=user msg prompt=hi"},
      {R"({"type":"assistant","message":{"usage":{"speed":1e400,"input_tokens":2}}})",
       "type=assistant msg usage=2,0,0,0"},
      {R"(["user",null,null,[null,1e400,null],null,null])", "type=user msg"},
      {R"({"type":"assistant","message":{"usage":{"input_tokens":1e400}}})", "fail"},
      {R"({"type":"assistant","message":{"usage":[99999999999999999999]}})", "fail"},
      {R"({"type":"assistant","message":{"usage":{"input_tokens":-9223372036854775809}}})", "fail"},
      {R"({"type":"user","x":1e400 2})", "fail"},
      {R"({"type":"user","x":1e400x})", "fail"},
      {R"({"type":"user","x":[1e400,]})", "fail"},
      {R"({"type":"user","x":01e400})", "fail"},
      {R"({"type":"user","x":1e400.5})", "fail"},
      {R"({"type":"user","x":-})", "fail"},
      {R"({"type":"user","x":1.5e})", "fail"},
      {R"({"type":"user","x":[1,]})", "fail"},
      {R"({"type":"user","x":{"a":1,}})", "fail"},
      {R"({"type":"user","x":{,}})", "fail"},
      {R"({"type":"user",})", "fail"},
      {R"({"type":"user","x":truex})", "fail"},
      {R"({"type":"user","x":"a"b"})", "fail"},
      {R"({"type":"user","x":"unclosed)", "fail"},
      {"{\"type\":\"user\",\"x\":\"\xe6\x97\xa5\xe6\x9c\xac\"}", "type=user"},
      {"{\"type\":\"user\",\"x\":\"\xed\xa0\x80\"}", "fail"},
      {"{\"type\":\"user\",\"x\":1}\xc3\xa9", "fail"},
      {"{\"type\":\"user\",\"x\":\"\x7f\"}", "type=user"},
  };
  // One reader serves every case, so nothing left over from one line may change how the next one
  // reads.
  JsonlLineReader reader;
  for (const auto& c : cases) {
    // On a failure, the trace prints the input line that caused it.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(c.text), c.expected);
    // The general parser behind the one-pass reading follows the same rules.
    EXPECT_EQ(describe(reader.read_general(c.text)), c.expected);
  }
}

// Each escape starts at 81 successive offsets, more than one 64-byte span, so every way a block
// edge can cut it is met, whatever the place where blocks begin.
TEST(JsonlLine, EscapesAreCheckedWherever64ByteBlocksCutThem) {
  const struct {
    const char* escape;
    bool valid;
  } escapes[] = {
      {R"(\n)", true},          {R"(\\)", true},
      {R"(\\\\\")", true},      {R"(\\\n)", true},
      {R"(\u00e9)", true},      {R"(\ud83d\ude00)", true},
      {R"(\\\u0041)", true},    {R"(\q)", false},
      {R"(\\\q)", false},       {R"(\u12)", false},
      {R"(\ud83d)", true},      {R"(\ud83d\n)", true},
      {R"(\ude00)", true},      {R"(\\\ude00)", true},
      {R"(\ud83d\u12)", false}, {R"(\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\)", true},
  };
  JsonlLineReader reader;
  for (const auto& e : escapes) {
    for (std::size_t offset = 50; offset <= 130; ++offset) {
      // Three tails follow the escape: none, text holding its own \n escape, and two escaped
      // backslashes that a wrongly paired backslash would run into.
      for (const char* after : {"", "tail text after the escape \\n with more", "\\\\\\\\"}) {
        const std::string value = std::string(offset, 'a') + e.escape + after;
        const std::string text =
            R"({"type":"user","toolUseResult":")" + value + R"(","cwd":")" + value + R"("})";
        SCOPED_TRACE(text);
        const std::optional<JsonlLine> line = JsonlLine::deserialize(text);
        // ASSERT ends the test at the first mismatch, before line->cwd below could be dereferenced
        // on a line that did not read.
        ASSERT_EQ(line.has_value(), e.valid);
        const std::optional<JsonlLine> general = reader.read_general(text);
        ASSERT_EQ(general.has_value(), e.valid);
        if (e.valid) {
          // The unescaped cwd is compared between the two readers rather than with a fixed string,
          // so every escape and tail checks its decoding.
          ASSERT_EQ(line->cwd, general->cwd);
        }
      }
    }
  }
}

// A writer that cuts a text between the two halves of a character leaves a lone surrogate
// escape: the line still counts, and where its text is used the escape reads as U+FFFD.
TEST(JsonlLine, LoneSurrogateEscapesReadAsTheReplacementCharacter) {
  // The UTF-8 bytes of U+FFFD, added to the expected strings wherever a lone half is read.
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {R"({"type":"user","timestamp":"2026-12-16T10:01:00Z","x":"\ud800","message":{"role":"user","content":"plain"}})",
       "type=user ts=2026-12-16T10:01:00Z msg prompt=plain"},
      {R"({"type":"assistant","requestId":"r","toolUseResult":{"stdout":"cut \ud83d"},"message":{"model":"m","usage":{"output_tokens":3}}})",
       "type=assistant req=r msg model=m usage=0,3,0,0"},
      // Where the text is used: the prompt (string or text element), model, cwd, branch.
      {R"({"type":"user","message":{"content":"cut \ud83d"}})", "type=user msg prompt=cut " + fffd},
      {R"({"type":"user","message":{"content":[{"type":"tool_result","content":"\udfff"},{"type":"text","text":"a\uDBFF"}]}})",
       "type=user msg prompt=a" + fffd},
      {R"(["user",null,null,[null,"\udc00",null],null,null])", "type=user msg prompt=" + fffd},
      {R"({"type":"assistant","message":{"model":"m\ud800"},"cwd":"/w/\udc00","gitBranch":"\ud800b"})",
       "type=assistant cwd=/w/" + fffd + " branch=" + fffd + "b msg model=m" + fffd},
      // Each lone half is one U+FFFD; a pair still reads as its character.
      {R"({"type":"user","message":{"content":"\ude00\ud83d|\ud83d\u0041|\ud83d\n|\ud83d\ud83d\ude00"}})",
       "type=user msg prompt=" + fffd + fffd + "|" + fffd + "A|" + fffd + "\n|" + fffd +
           "\U0001F600"},
      {R"({"type":"user","message":{"content":"\\ud800"}})", "type=user msg prompt=\\ud800"},
      // A key with a lone surrogate is just another key.
      {R"({"type":"user","typ\ud800":"assistant","message":{"content":"a","cont\udc00ent":"b"}})",
       "type=user msg prompt=a"},
      {R"({"\ud800type":"user"})", "fail"},
      {R"({"type":"assistant","message":{"content":[{"type":"tool_use\udc00"},{"type\ud800":"tool_use"}]}})",
       "type=assistant msg"},
      // Raw bytes of a surrogate are not UTF-8, and a short escape is no escape.
      {"{\"type\":\"user\",\"x\":\"\xed\xa0\x80\"}", "fail"},
      {R"({"type":"user","x":"\ud800\udc0"})", "fail"},
  };
  JsonlLineReader reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The one-pass deserializer and the general parser must both replace each lone half in the
    // same places.
    EXPECT_EQ(describe(c.text), c.expected);
    EXPECT_EQ(describe(reader.read_general(c.text)), c.expected);
  }
}

// Found by fuzzing: whole blocks made only of backslashes.
TEST(JsonlLine, LongRunsOfBackslashes) {
  // The lengths lie just below, at and just above one and two 64-byte blocks, so a run fills whole
  // blocks and spills by a byte; 200 spans more than three blocks.
  for (std::size_t run : {63u, 64u, 65u, 127u, 128u, 129u, 200u}) {
    SCOPED_TRACE(run);
    const std::string backslashes(run, '\\');
    // An odd run leaves its last backslash to escape the added n (63 is 31 pairs plus \n), and an
    // even run is all escaped pairs, so both lines are valid.
    const std::string line = R"({"type":"user","x":")" + backslashes + (run % 2 ? "n" : "") + "\"}";
    EXPECT_EQ(describe(line), "type=user");
    // Here the last backslash always escapes q: an odd run adds "q" and an even run adds "\q". For
    // example, 64 backslashes plus \q makes 65, which is 32 pairs and then \q.
    EXPECT_EQ(describe(R"({"type":"user","x":")" + backslashes + (run % 2 ? "q" : "\\q") + "\"}"),
              "fail");
  }
}

TEST(JsonlLine, NestingIsLimitedOnlyInsideReadMembers) {
  // The line is level 1, the message level 2, its content level 3: content may open 125 more.
  auto content_line = [](int depth) {
    // nested_content(depth) is the value of content itself, so its first bracket is the content
    // level and the rest nest below it.
    return R"({"type":"user","message":{"content":)" + nested_content(depth) + "}}";
  };
  // 125 brackets read and 126 fail, so the limit sits exactly between them.
  EXPECT_NE(describe(content_line(125)), "fail");
  EXPECT_EQ(describe(content_line(126)), "fail");
  // In the positional form the message is the fourth element and the prompt its second, and the
  // same 125/126 edge holds there.
  EXPECT_EQ(describe(R"(["user",null,null,[null,)" + nested_content(126) + ",null],null,null]"),
            "fail");
  EXPECT_NE(describe(R"(["user",null,null,[null,)" + nested_content(125) + ",null],null,null]"),
            "fail");
  // Skipped members nest without limit: around the general parser's default depth, and beyond.
  JsonlLineReader reader;
  // The depths lie around 1000 and 1024, both below and above, and 5000 is far beyond them.
  for (int depth : {990, 997, 998, 999, 1000, 1001, 1020, 1023, 1024, 1025, 1030, 5000}) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(describe(R"({"type":"user","toolUseResult":)" + nested_content(depth) + "}"),
              "type=user");
    // The same depth inside a skipped object, so the skipping counts levels that open within a
    // member as well.
    EXPECT_EQ(describe(R"({"type":"user","toolUseResult":{"a":)" + nested_content(depth) + "}}"),
              "type=user");
    // The general parser must skip these depths too, not only the one-pass reading.
    EXPECT_EQ(describe(reader.read_general(R"({"type":"user","toolUseResult":)" +
                                           nested_content(depth) + "}")),
              "type=user");
  }
  // A trailing x after 5000 levels still fails, so the skipping has to find the member's true end
  // and not stop early.
  EXPECT_EQ(describe(R"({"type":"user","toolUseResult":)" + nested_content(5000) + "}x"), "fail");
  // Numbers beyond 64 bits or a double in a deep skipped member, and in the counters of such a
  // line.
  const std::string deep =
      "[" + nested_content(5000) + R"(,18446744073709551616,"1e400",-1e400,1e-400])";
  EXPECT_EQ(describe(R"({"type":"user","toolUseResult":)" + deep + "}"), "type=user");
  // After that member, a usage array holding 2^64 overflows the input counter, so the whole line
  // fails.
  EXPECT_EQ(describe(R"({"type":"assistant","x":)" + deep +
                     R"(,"message":{"usage":[18446744073709551616]}})"),
            "fail");
  // 2^64−1 still fits and is read as input tokens, the first position in a usage array.
  EXPECT_EQ(describe(R"({"type":"assistant","x":)" + deep +
                     R"(,"message":{"usage":[18446744073709551615]}})"),
            "type=assistant msg usage=18446744073709551615,0,0,0");
}

// `text` with the first character of every key written as a \u escape.
std::string with_escaped_keys(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] != '"') continue;
    std::size_t close = i + 1;
    while (text[close] != '"') close += text[close] == '\\' ? 2 : 1;
    const std::string_view inside = text.substr(i + 1, close - i - 1);
    if (text[close + 1] == ':' && !inside.empty()) {
      char escape[7];
      // Seven bytes hold the backslash, the u, four hex digits and snprintf's terminating NUL.
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(inside[0]));
      out += escape;
      out += inside.substr(1);
    } else {
      out += inside;
    }
    out += '"';
    // The closing quote was already appended, so the loop's ++i goes on after it.
    i = close;
  }
  return out;
}

// `text` with a skipped member nested `depth` deep put first into each object that opens as one
// of `openings`.
std::string with_deep_members(std::string text, int depth) {
  // Only the first match of each opening is used: the line object when it starts with {"type", the
  // message object and the usage object. A line such as {"timestamp":"t"} gets no member at its
  // top level.
  const std::string member = R"("deep":)" + nested_content(depth) + ",";
  for (const std::string_view opening : {R"({"type")", R"("message":{)", R"("usage":{)"}) {
    const std::size_t at = text.find(opening);
    // The member goes just after the opening's brace: for "message":{ the brace is at offset 10,
    // so the member is inserted at at + 11.
    if (at != std::string::npos) text.insert(at + opening.find('{') + 1, member);
  }
  return text;
}

TEST(JsonlLine, EscapedKeysAndDeepSkippedMembersReadLikeThePlainLine) {
  // Some lines must fail (repeated read keys, no type), so each variant must fail in the same way
  // and not only read in the same way.
  const std::string lines[] = {
      R"({"type":"user","timestamp":"2026-01-02T03:04:05Z","cwd":"/w","gitBranch":"b","message":{"content":[{"type":"tool_result","content":"x"},{"type":"text","text":"hi"}]}})",
      R"({"type":"assistant","requestId":"r","message":{"model":"m","usage":{"input_tokens":1,"output_tokens":2,"cache_read_input_tokens":3,"cache_creation_input_tokens":4},"content":[{"type":"tool_use"},{"text":"a","text":"b"}]}})",
      R"({"type":"assistant","message":{"usage":{"input_tokens":1,"input_tokens":2}}})",
      R"({"type":"user","message":{"content":"a","content":"b"}})",
      R"({"type":"user","cwd":"a","cwd":"b"})",
      R"({"type":"user","message":{"content":[{"type":"text","text":"t","x":[[[]]]}]}})",
      R"({"type":"user","x":1,"x":{"type":2}})",
      R"({"timestamp":"t"})",
  };
  JsonlLineReader reader;
  for (const std::string& plain : lines) {
    // Each variant is compared with what its plain line gives, which may be "fail", and not with a
    // fixed string.
    const std::string expected = describe(plain);
    // The third variant escapes keys after inserting the members, so the "deep" key is escaped as
    // well.
    for (const std::string& variant : {with_escaped_keys(plain), with_deep_members(plain, 100'000),
                                       with_escaped_keys(with_deep_members(plain, 3'000))}) {
      // The trace is cut to 200 characters, because a 100,000-deep member alone takes 200,000
      // bytes.
      SCOPED_TRACE(variant.substr(0, 200));
      EXPECT_EQ(describe(reader.read(variant)), expected);
      EXPECT_EQ(describe(reader.read_general(variant)), expected);
    }
  }
  // Inside "content" the nesting limit holds however the keys are written.
  const std::string deep_in_content =
      R"({"type":"user","message":{"content":[{"x":)" + nested_content(100'000) + "}]}}";
  EXPECT_EQ(describe(reader.read(deep_in_content)), "fail");
  EXPECT_EQ(describe(reader.read(with_escaped_keys(deep_in_content))), "fail");
}

TEST(JsonlLine, TimeStampKeepsItsRawTextAndParsesToUtc) {
  // 01:30 at +02:00 on 2 January is 23:30 UTC on 1 January, so both the date and the hour move
  // back.
  const auto line =
      JsonlLine::deserialize(R"({"type":"user","timestamp":"2026-01-02T01:30:00+02:00"})");
  ASSERT_TRUE(line);
  // The timestamp member keeps the text exactly as written, offset included; only parsed_time
  // converts it.
  EXPECT_EQ(*line->timestamp, "2026-01-02T01:30:00+02:00");
  const auto time = line->parsed_time();
  ASSERT_TRUE(time);
  EXPECT_EQ(format_date(time->day), "2026-01-01");
  EXPECT_EQ(time->hour(), 23);
  // A timestamp that cannot be parsed still lets the line read; only parsed_time comes back empty.
  const auto unparsed = JsonlLine::deserialize(R"({"type":"user","timestamp":"yesterday"})");
  ASSERT_TRUE(unparsed);
  EXPECT_FALSE(unparsed->parsed_time());
}

// Readers look past a line's end in whole blocks; what they find there must never count.
TEST(JsonlLine, BytesAfterTheLineDoNotCount) {
  JsonlLineReader reader;
  // Quotes, braces and a bracket would complete a cut string or object if they were read, and
  // kPadding more quotes cover the span that a reader may look past the end.
  const std::string after = std::string("\"}\"}]") + std::string(JsonlLineReader::kPadding, '"');
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {R"({"type":"user","x":"abc)", "fail"},
      {R"({"type":"user","x":")", "fail"},
      {R"({"type":"user","x":"a\)", "fail"},
      {R"({"type":"us)", "fail"},
      {R"({"type":"user"})", "type=user"},
      {R"({"type":"user","x":")" + std::string(100, 'a'), "fail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The buffer holds the bytes that follow, while the view covers only the line. For example,
    // "x":"abc would close into a valid line if a reader took the "} after it.
    const std::string buffer = c.text + after;
    const std::string_view line(buffer.data(), c.text.size());
    // The whole line {"type":"user"} must still read, so the bytes that follow make no line fail
    // either.
    EXPECT_EQ(describe(reader.read(line, true)), c.expected);
    EXPECT_EQ(describe(reader.read_general(line, true)), c.expected);
  }
}

TEST(JsonlLine, AHugeLineIsReadAndTheReaderStaysUsable) {
  JsonlLineReader reader;
  // 6 << 20 is 6 MiB of x in the skipped toolUseResult, before the message that is read.
  const std::string big = R"({"type":"user","toolUseResult":")" + std::string(6 << 20, 'x') +
                          R"(","message":{"content":"big"}})";
  auto line = reader.read(big);
  ASSERT_TRUE(line);
  // The prompt lies after the huge member, so reading it shows the whole line was passed.
  EXPECT_EQ(line->first_prompt(), "big");
  // A small line read after the huge one must come out right, so reading the huge line leaves the
  // reader usable.
  line = reader.read(R"({"type":"assistant","message":{"content":[{"type":"tool_use"}]}})");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->tool_use_count(), 1u);
  // The same through the general parser, which then drops the buffers it grew for the huge line.
  line = reader.read_general(big);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->first_prompt(), "big");
  line = reader.read_general(R"({"type":"assistant","message":{"content":[{"type":"tool_use"}]}})");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->tool_use_count(), 1u);
}

}  // namespace
}  // namespace uvo
