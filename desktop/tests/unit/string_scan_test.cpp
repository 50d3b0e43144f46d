// The vector variants of the string check must agree with a plain byte-by-byte reading of the
// JSON string rules, wherever 64-byte blocks cut the text.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "transcripts/string_scan.hpp"
#include "transcripts/transcript_line_direct.hpp"

namespace uvo {
namespace {

// Accepts only well-formed UTF-8: lead bytes C2 to DF start two bytes, E0 to EF three and F0 to F4
// four, so C0, C1 and F5 upward fail at once, and each following byte must be 10xxxxxx.
bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    unsigned code;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails, as a lone C3 right before the end does.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    // Rejects overlong and too-large forms by the decoded value: E0 80 80 gives 0, below 0x800,
    // and F4 90 80 80 gives 0x110000, above 0x10FFFF.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    // Surrogates cannot be encoded directly: ED A0 80 decodes to 0xD800 and fails.
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    i += length;
  }
  return true;
}

// The -1 for a non-hex character is what lets unit_at reject a short or broken escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \u escape at text[at] (the backslash), or -1.
long unit_at(std::string_view text, std::size_t at) {
  // Needs all six bytes, so a backslash, u and two hex digits at the end of the text fail here
  // rather than reading past it.
  if (text.size() < at + 6 || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const int digit = hex_value(text[at + k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// A default Outcome means failure, and reference and run both return it for any failure, so two
// failures compare equal whatever close and has_escapes would have held.
struct Outcome {
  bool ok = false;
  std::size_t close = 0;
  bool has_escapes = false;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << (o.ok ? "ok close=" + std::to_string(o.close) + (o.has_escapes ? " escapes" : "")
                      : "fail");
}

// The plain reading: the first quote not consumed by an escape closes the string, bytes below 0x20
// fail, and UTF-8 is checked only over the bytes before that quote. For a backslash, a backslash
// and a quote, the escape skips two bytes and the quote at offset 2 closes, giving ok, close 2,
// escapes.
Outcome reference(std::string_view text) {
  Outcome out;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      if (!valid_utf8(text.substr(0, i))) return {};
      out.ok = true;
      out.close = i;
      return out;
    }
    if (static_cast<unsigned char>(c) < 0x20) return {};
    if (c != '\\') {
      ++i;
      continue;
    }
    out.has_escapes = true;
    if (i + 1 >= text.size()) return {};
    const char kind = text[i + 1];
    if (std::string_view("\"\\/bfnrt").find(kind) != std::string_view::npos) {
      i += 2;
      continue;
    }
    // Any code unit, a surrogate outside a high-low pair included.
    if (unit_at(text, i) < 0) return {};
    i += 6;
  }
  // Text with no closing quote fails.
  return {};
}

// The text gets a quote before it and 64 quotes after it, with the scanned range ending at its
// last byte. A scanner that looked beyond the end would find a closing quote in unclosed text and
// disagree with reference. close becomes an offset from start, as reference reports it.
Outcome run(StringScanner scan, std::string_view text) {
  std::string padded = '"' + std::string(text);
  padded.append(64, '"');  // what follows the end must not count
  const char* start = padded.data() + 1;
  StringScan found;
  if (!scan(start, start + text.size(), found)) return {};
  return {true, static_cast<std::size_t>(found.close - start), found.has_escapes};
}

TEST(StringScan, EveryVariantFollowsTheStringRulesAtEveryBlockOffset) {
  const struct {
    std::string body;
  } cases[] = {
      {R"(plain")"},
      {R"(\n\t\"\\\/\b\f\r")"},
      {R"(\u00e9\ud83d\ude00")"},
      {R"(\\")"},
      {R"(\\\")"},
      {R"(\q")"},
      {R"(\u12")"},
      {R"(\ud83d")"},
      {R"(\ud83d\n")"},
      {R"(\ude00")"},
      {R"(\ud800\ud800\udc00\udbff")"},
      {R"(\ude00\u12")"},
      {"\x01\""},
      {"tab\there\""},
      {"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\""},
      {"\xc3\""},
      {"\xed\xa0\x80\""},
      {"\xf4\x90\x80\x80\""},
      {"\xc0\xaf\""},
      {"\x7f\""},
      {R"(unclosed)"},
      {R"(ends in backslash\)"},
      {R"(ends in escaped quote\")"},
  };
  const std::vector<NamedStringScanner> scanners = available_string_scanners();
  for (const auto& c : cases) {
    // Lead runs of 0 to 130 put each body at every position across two 64-byte blocks; 63 or 64
    // escaped backslash pairs add 126 or 128 bytes, so a long escape run crosses block edges
    // without changing what the body means.
    for (std::size_t lead = 0; lead <= 130; ++lead) {
      for (const std::size_t pairs : {std::size_t{0}, std::size_t{63}, std::size_t{64}}) {
        const std::string text = std::string(lead, 'a') + std::string(2 * pairs, '\\') + c.body;
        const Outcome expected = reference(text);
        for (const auto& scanner : scanners) {
          ASSERT_EQ(run(scanner.scan, text), expected) << scanner.name << " on " << text;
        }
      }
    }
  }
}

TEST(StringScan, EveryByteAfterABackslash) {
  const std::vector<NamedStringScanner> scanners = available_string_scanners();
  for (int byte = 0; byte < 256; ++byte) {
    // With 62 or 63 leading bytes, the backslash and the byte after it fall on either side of the
    // 64-byte edge; the following 00e9 completes the escape when that byte is u.
    for (const std::size_t lead : {0, 62, 63}) {
      const std::string text =
          std::string(lead, 'a') + '\\' + static_cast<char>(byte) + "00e9 tail\"";
      const Outcome expected = reference(text);
      for (const auto& scanner : scanners)
        ASSERT_EQ(run(scanner.scan, text), expected) << scanner.name << " on " << text;
    }
  }
}

TEST(StringScan, VariantsAgreeOnRandomText) {
  // Few distinct bytes, so quotes, escapes and broken sequences meet often.
  const std::string alphabet = "\"\\\\\\uuDd8ecA0n/ \x01\xc3\xa9\xe6\xed\xa0\x80\xf0\x9f";
  // A fixed seed makes every run draw the same texts, of 0 to 299 bytes each.
  std::mt19937 random(7);
  const std::vector<NamedStringScanner> scanners = available_string_scanners();
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 300, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    const Outcome expected = reference(text);
    for (const auto& scanner : scanners)
      ASSERT_EQ(run(scanner.scan, text), expected) << scanner.name << " on " << text;
  }
}

TEST(StringScan, EveryVariantChecksUtf8SequencesWhereverBlocksCutThem) {
  // Bytes at the edges of each UTF-8 class; every three-byte mix is tried, and also four-byte ones
  // with a few fourth bytes.
  const unsigned char bytes[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED,
                                 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  const std::vector<NamedStringScanner> scanners = available_string_scanners();
  std::string sequence;
  auto check = [&] {
    // Leads 61, 62 and 63 cut the sequence after three, two or one bytes at the first block edge,
    // and 64 starts it on a fresh block.
    for (const std::size_t lead : {0, 1, 60, 61, 62, 63, 64, 125}) {
      const std::string text = std::string(lead, 'a') + sequence + "\"";
      const Outcome expected = reference(text);
      for (const auto& scanner : scanners)
        ASSERT_EQ(run(scanner.scan, text), expected) << scanner.name << " on " << text;
    }
  };
  for (const unsigned char a : bytes) {
    for (const unsigned char b : bytes) {
      for (const unsigned char c : bytes) {
        sequence = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        check();
        for (const unsigned char d : {0x41, 0x80, 0x8F, 0x90, 0xBF, 0xC2}) {
          // The fourth byte is removed again so the next c still builds on a three-byte sequence.
          sequence += static_cast<char>(d);
          check();
          sequence.pop_back();
        }
      }
    }
  }
}

// The reader accepts or rejects a whole line: a bad escape, a key repeated through an escaped
// spelling, a count one past the largest unsigned 64-bit value or one missing bracket among 200000
// all reject the line.
TEST(JsonlDirectReader, SettlesEveryLineItself) {
  const struct {
    std::string text;
    bool reads;
  } cases[] = {
      {R"({"type":"user","message":{"content":"hi \u00e9"},"uuid":"x","n":[1,-2,0.5,true,null]})",
       true},
      {R"({"type":"user","x":"\q"})", false},
      {R"({"type":"user","x":1e5})", true},
      {R"({"type":"user","x":1234567890123456789012})", true},
      {R"({"type":"assistant","message":{"usage":{"input_tokens":18446744073709551615}}})", true},
      {R"({"type":"assistant","message":{"usage":{"input_tokens":18446744073709551616}}})", false},
      // Escaped keys and nesting far deeper than a recursive reading could follow.
      {R"({"typ\u0065":"user"})", true},
      {R"({"type":"user","typ\u0065":"user"})", false},
      {R"({"type":"user","x":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}",
       true},
      {R"({"type":"user","x":)" + std::string(200'000, '[') + std::string(199'999, ']') + "}",
       false},
  };
  JsonlDirectReader reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 100));
    std::string padded = c.text;
    // The view covers only the text, while kPadding spaces follow it in memory for the reader.
    padded.append(JsonlLineReader::kPadding, ' ');
    JsonlLine line;
    EXPECT_EQ(reader.read(std::string_view(padded.data(), c.text.size()), line), c.reads);
  }
}

}  // namespace
}  // namespace uvo
