// Shared helpers: JSON string escaping, the generic JSON reader, excerpts, the poisoned lock,
// whole-file reads, crash-safe writes, the instance lock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/atomic_file.hpp"
#include "common/instance_lock.hpp"
#include "common/json_out.hpp"
#include "common/json_value.hpp"
#include "common/poison_mutex.hpp"
#include "common/read_file.hpp"
#include "common/text_excerpt.hpp"
#include "common/utf8.hpp"
#include "support/odd_files.hpp"
#include "support/temp_home.hpp"

namespace uvo {
namespace {

// Reads the file in binary mode, so the bytes come back exactly as written, with no line-ending
// changes.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(JsonString, EscapesExactlyWhatJsonRequires) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
      {"caf\xc3\xa9 \xe2\x9c\x93 /", "\"caf\xc3\xa9 \xe2\x9c\x93 /\""},
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) {
    std::string out;
    // append_json_string appends to its first argument, so a fresh empty string leaves out holding
    // just the quoted form.
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// Builds levels opening brackets followed by as many closing ones; for example 3 gives "[[[]]]",
// with the innermost array at depth 3.
std::string nested_arrays(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// 127 nested levels parse, and the 128th nested array or object is the first one refused. 55000
// levels, whether closed or left open, must end in the same error rather than a crash, so the
// depth is checked while each bracket opens, before any closer is reached.
TEST(JsonValue, NestingStopsAtTheLimitAndDeepTextsFailWithoutRecursion) {
  std::string objects_128;
  // 128 nested `{"a":` prefixes, then 1 and 128 closing braces, put the innermost object at level
  // 128: the object form of the first refused depth.
  for (int i = 0; i < 128; ++i) objects_128 += "{\"a\":";
  objects_128 += "1" + std::string(128, '}');
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"127 arrays", nested_arrays(127), true},
      {"128 arrays", nested_arrays(128), false},
      {"128 objects", objects_128, false},
      {"55000 arrays", nested_arrays(55000), false},
      {"55000 arrays left open", std::string(55000, '['), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ok) {
      // Nested empty arrays dump with no spaces, so a successful read must give back the input
      // text exactly.
      EXPECT_EQ(read_json_value(c.text).dump(), c.text);
    } else {
      try {
        read_json_value(c.text);
        ADD_FAILURE() << "read";
      } catch (const JsonValueError& e) {
        EXPECT_STREQ(e.what(), "nesting limit exceeded: an object or array at level 128");
      }
    }
  }
}

TEST(JsonValue, KeysAreSortedAndSyntaxErrorsAreShort) {
  // Keys are dumped in sorted order, a repeated key keeps its last value ("b":4 wins over "b":1),
  // and the whitespace around the text is dropped.
  EXPECT_EQ(read_json_value(R"( {"b":1,"a":{"d":2,"c":3},"b":4} )").dump(),
            R"({"a":{"c":3,"d":2},"b":4})");
  // The number is just above the largest 64-bit unsigned value, so it is read as a double and
  // dumped in shortest exponent form.
  EXPECT_EQ(read_json_value("18446744073709552000").dump(), "1.8446744073709552e+19");
  try {
    // An unterminated 5000-character string makes the reader fail. The message must stay under
    // 1010 bytes and end with an ellipsis, so it quotes only an excerpt of the input.
    read_json_value("\"" + std::string(5000, 'x'));
    ADD_FAILURE() << "read";
  } catch (const JsonValueError& e) {
    EXPECT_LT(std::string(e.what()).size(), 1010u);
    EXPECT_TRUE(std::string(e.what()).ends_with("\u2026")) << e.what();
  }
}

// A service reply or page message that carries a text cut between the halves of a character is
// still read; each lone half reads as U+FFFD, a pair as its character.
TEST(JsonValue, LoneSurrogateEscapesReadAsTheReplacementCharacter) {
  // The UTF-8 bytes of U+FFFD, the character each lone surrogate half becomes.
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string text;
    std::string dumped;
  } cases[] = {
      {R"(["\ud800","a\udc00b","\ud83d\ude00","\ud83d\u0041","\ude00\ud83d"])",
       "[\"" + fffd + "\",\"a" + fffd + "b\",\"\U0001F600\",\"" + fffd + "A\",\"" + fffd + fffd +
           "\"]"},
      {R"({"name":"cut \uD83D","\\ud800":"\\\udbff"})",
       R"({"\\ud800":"\\)" + fffd + R"(","name":"cut )" + fffd + "\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_json_value(c.text).dump(), c.dumped);
  }
  // A pair whose low half has only three hex digits is a malformed escape, and it still fails
  // rather than being softened to U+FFFD.
  EXPECT_THROW(read_json_value(R"(["\ud800\udc0"])"), JsonValueError);
  EXPECT_THROW(read_json_value("[\"\xed\xa0\x80\"]"), JsonValueError);
}

// The limit counts characters, not bytes. 1000 two-byte characters (2000 bytes) are kept whole,
// and the 1001st character is replaced by an ellipsis. 999 letters plus one four-byte character
// make exactly 1000 characters, so that character is kept whole and only the "b" is cut.
TEST(TextExcerpt, LongTextsKeepTheirFirstThousandCharacters) {
  const std::string e_acute = "\xc3\xa9";
  std::string thousand_acutes;
  for (int i = 0; i < 1000; ++i) thousand_acutes += e_acute;
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {std::string(1000, 'a'), std::string(1000, 'a')},
      {std::string(1001, 'a'), std::string(1000, 'a') + "\u2026"},
      {thousand_acutes, thousand_acutes},
      {thousand_acutes + "b", thousand_acutes + "\u2026"},
      {std::string(999, 'a') + "\xf0\x9f\x98\x80" + "b",
       std::string(999, 'a') + "\xf0\x9f\x98\x80\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_excerpt(c.in), c.out) << c.in.size();
}

// Each byte that cannot start or continue a well-formed sequence becomes one U+FFFD, and each
// replacement counts as one character toward the limit. For example, 999 letters plus two stray
// bytes give 999 letters, one replacement (the 1000th character) and then the ellipsis.
TEST(TextExcerpt, IsValidUtf8WithEachStrayByteAsOneReplacementCharacter) {
  const std::string replacement = "\uFFFD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ok \xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80", "ok \xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80"},
      {"{\"ok\":\"\xff\"}", "{\"ok\":\"" + replacement + "\"}"},
      {"\xed\xa0\x80", replacement + replacement + replacement},  // a surrogate
      {"cut \xc3", "cut " + replacement},
      {"\x80lead", replacement + "lead"},
      {std::string(999, 'a') + "\xff\xfe", std::string(999, 'a') + replacement + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_excerpt(c.in), c.out) << c.in.size();
}

// decode_utf8 reads only the first code point. Each row gives the expected value and byte length,
// with length 0 meaning no value at all. The rows cover the smallest and largest value of every
// sequence length, then overlong forms, surrogates, values past U+10FFFF, cut-off sequences and
// bad continuation bytes.
TEST(DecodeUtf8, TakesExactlyTheWellFormedSequences) {
  struct Case {
    std::string_view bytes;
    char32_t value;
    std::size_t length;  // 0: not well formed
  } cases[] = {
      {"a", U'a', 1},
      {{"\0", 1}, 0, 1},
      {"\x7f", 0x7F, 1},
      {"\xc2\x80", 0x80, 2},
      {"\xdf\xbf", 0x7FF, 2},
      {"\xe0\xa0\x80", 0x800, 3},
      {"\xed\x9f\xbf", 0xD7FF, 3},
      {"\xee\x80\x80", 0xE000, 3},
      {"\xef\xbf\xbf", 0xFFFF, 3},
      {"\xf0\x90\x80\x80", 0x10000, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\xc3\xa9tail", 0xE9, 2},  // only the first code point is read
      {"", 0, 0},
      {"\x80", 0, 0},      // continuation byte without a lead
      {"\xc0\x80", 0, 0},  // overlong forms
      {"\xc1\xbf", 0, 0},
      {"\xe0\x9f\xbf", 0, 0},
      {"\xf0\x8f\xbf\xbf", 0, 0},
      {"\xed\xa0\x80", 0, 0},  // surrogates
      {"\xed\xbf\xbf", 0, 0},
      {"\xf4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
      {"\xf5\x80\x80\x80", 0, 0},
      {"\xff", 0, 0},
      {"\xc3", 0, 0},  // cut off
      {"\xe2\x9c", 0, 0},
      {"\xf0\x9f\x98", 0, 0},
      {"\xc3\x61", 0, 0},  // missing continuation byte (an "a")
      {"\xe2\x9c\xc3", 0, 0},
      {"\xf0\x9f\x98\x7f", 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<Utf8CodePoint> decoded = decode_utf8(c.bytes);
    // ASSERT ends the test when presence differs, so value and length are never read through an
    // empty optional.
    ASSERT_EQ(decoded.has_value(), c.length != 0) << testing::PrintToString(c.bytes);
    if (!decoded) continue;
    EXPECT_EQ(decoded->value, c.value) << testing::PrintToString(c.bytes);
    EXPECT_EQ(decoded->length, c.length) << testing::PrintToString(c.bytes);
  }
}

// A guard that is destroyed while an exception unwinds marks the lock. From then on, lock() throws
// PoisonedLockError instead of handing out a guard. The first block shows that a guard released
// normally leaves the lock unmarked.
TEST(PoisonMutex, ExceptionInsideMarksTheLockForGood) {
  PoisonMutex<int> value(1);
  { *value.lock() = 2; }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_THROW(
      {
        auto guard = value.lock();
        *guard = 3;
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  EXPECT_TRUE(value.is_poisoned());
  try {
    // lock() must throw by itself, with no use of the guard; reaching FAIL means it returned
    // normally.
    value.lock();
    FAIL() << "lock() must report the mark";
  } catch (const PoisonedLockError& e) {
    EXPECT_STREQ(e.what(), "poisoned lock: another task failed inside");
  }
}

TEST(AtomicFile, ReplacesWholeAndKeepsUnreadableCopies) {
  test::TempHome home;
  const auto target = home.path() / "data.json";
  EXPECT_EQ(write_file_atomically(target, "first"), std::nullopt);
  EXPECT_EQ(write_file_atomically(target, "second"), std::nullopt);
  EXPECT_EQ(read_all(target), "second");
  // No temporary files are left beside it.
  int entries = 0;
  // Counting every entry, rather than looking for known temporary names, catches a leftover file
  // of any name.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home.path())) ++entries;
  EXPECT_EQ(entries, 2);  // data.json and the runtime folder

  // keep_unreadable_file moves the file aside and returns the new path: the target is gone and the
  // copy holds the last bytes. With no target left, a second call returns an empty path.
  const auto kept = keep_unreadable_file(target);
  ASSERT_FALSE(kept.empty());
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(read_all(kept), "second");
  EXPECT_TRUE(keep_unreadable_file(target).empty());

  // Writing into a folder that does not exist returns error text. value_or("") turns "no error"
  // into "", so this one check demands an error that is also not empty.
  EXPECT_NE(write_file_atomically(home.path() / "missing" / "x.json", "x").value_or(""), "");
}

// Symbolic links are followed, and the cap is inclusive: 10 bytes read under a cap of 10, 11 bytes
// do not. The error text stays empty on success.
TEST(ReadWholeFile, ReadsOnlyRegularFilesUpToTheCap) {
  test::TempHome home;
  const auto folder = home.path();
  home.write("small", "content");
  std::filesystem::create_symlink("small", folder / "link-to-small");
  home.write("at-cap", std::string(10, 'x'));
  home.write("over-cap", std::string(11, 'x'));
  std::filesystem::create_directories(folder / "a-folder");

  struct Case {
    std::string name;
    std::size_t cap;
    std::optional<std::string> content;
    std::string error;
  };
  const Case cases[] = {
      {"small", kMaxDataFileBytes, "content", ""},
      {"link-to-small", kMaxDataFileBytes, "content", ""},
      {"at-cap", 10, std::string(10, 'x'), ""},
      {"over-cap", 10, std::nullopt, "larger than 10 bytes"},
      {"a-folder", kMaxDataFileBytes, std::nullopt, "not a regular file"},
      {"missing", kMaxDataFileBytes, std::nullopt, "No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(read_whole_file(folder / c.name, &error, c.cap), c.content) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }

  const test::HangGuard guard;
  // Each odd file kind gets its own path, named by its enum number. The huge sparse file is
  // regular, so it fails on the default cap of 16777216 bytes; every other kind fails as not
  // regular.
  for (const test::OddFile kind : test::kOddFiles) {
    const auto path = folder / ("odd-" + std::to_string(static_cast<int>(kind)));
    test::make_odd_file(path, kind);
    std::string error;
    EXPECT_EQ(read_whole_file(path, &error), std::nullopt) << odd_file_name(kind);
    EXPECT_EQ(error, kind == test::OddFile::kHugeSparse ? "larger than 16777216 bytes"
                                                        : "not a regular file")
        << odd_file_name(kind);
  }
}

// Masks to the permission bits plus setuid, setgid and sticky, and gives 0 when stat fails. stat
// follows links, so a link reports its target's mode.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(AtomicFile, KeepsTheModeOfAnExistingFileAndGivesNewOnesTheirOwn) {
  test::TempHome home;
  // A fixed umask of 022 makes the default mode of a new file predictable: 0666 & ~022 = 0644.
  const mode_t old_umask = ::umask(022);
  const auto target = home.path() / "data.json";
  EXPECT_EQ(write_file_atomically(target, "new", 0600), std::nullopt);
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(write_file_atomically(home.path() / "other.json", "new"), std::nullopt);
  EXPECT_EQ(mode_of(home.path() / "other.json"), 0644u);

  // An existing file's mode is carried over to its replacement, including 0666, which the umask
  // would otherwise reduce to 0644.
  for (const mode_t chosen : {mode_t{0600}, mode_t{0640}, mode_t{0666}}) {
    std::filesystem::permissions(target, static_cast<std::filesystem::perms>(chosen));
    EXPECT_EQ(write_file_atomically(target, "again"), std::nullopt);
    EXPECT_EQ(mode_of(target), chosen) << std::oct << chosen << " is kept, umask or not";
  }
  ::umask(old_umask);
}

TEST(AtomicFile, WritesThroughSymbolicLinksToTheFileTheyLeadTo) {
  test::TempHome home;
  const auto real = home.write("elsewhere/real.json", "old");
  // Owner read and write only, which is mode 0600; the write through the links must keep it.
  std::filesystem::permissions(
      real, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::create_directories(home.path() / "data");
  const auto link = home.path() / "data" / "state.json";
  // The relative link resolves against its own folder, data/../elsewhere/hop, which is itself a
  // link to the real file.
  std::filesystem::create_symlink("../elsewhere/hop", link);  // relative, two links deep
  std::filesystem::create_symlink(real, home.path() / "elsewhere" / "hop");

  EXPECT_EQ(write_file_atomically(link, "new"), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_symlink(home.path() / "elsewhere" / "hop"));
  EXPECT_EQ(read_all(real), "new");
  EXPECT_EQ(mode_of(real), 0600u);
  // No temporary file is left in either folder.
  const auto entries = [](const std::filesystem::path& folder) {
    // Counts entries, so a leftover temporary file in either folder changes the total.
    return std::distance(std::filesystem::directory_iterator(folder),
                         std::filesystem::directory_iterator());
  };
  EXPECT_EQ(entries(home.path() / "data"), 1);       // the link
  EXPECT_EQ(entries(home.path() / "elsewhere"), 2);  // the file and the second link

  // A link to nothing yet makes the file it names; a loop of links is refused.
  std::filesystem::create_symlink("fresh.json", home.path() / "data" / "dangling");
  // A dangling link makes its named target, resolved beside the link as data/fresh.json.
  EXPECT_EQ(write_file_atomically(home.path() / "data" / "dangling", "x"), std::nullopt);
  EXPECT_EQ(read_all(home.path() / "data" / "fresh.json"), "x");
  std::filesystem::create_symlink("loop-b", home.path() / "data" / "loop-a");
  std::filesystem::create_symlink("loop-a", home.path() / "data" / "loop-b");
  // Two links that name each other give the system's error text for too many link levels, not a
  // hang.
  EXPECT_EQ(write_file_atomically(home.path() / "data" / "loop-a", "x"),
            "Too many levels of symbolic links");
}

// A second lock on the same folder, even in the same process, reports kHeldElsewhere. Destroying
// the holder at the end of the block frees the folder.
TEST(InstanceLock, OnlyOneHolderPerFolderUntilItIsReleased) {
  test::TempHome home;
  const auto folder = home.path() / ".quelmo";
  std::filesystem::create_directories(folder);
  {
    const InstanceLock first(folder);
    EXPECT_EQ(first.outcome(), InstanceLock::Outcome::kHeld);
    const InstanceLock second(folder);
    EXPECT_EQ(second.outcome(), InstanceLock::Outcome::kHeldElsewhere);
  }
  // A temporary lock taken after the block succeeds, which shows that both earlier locks were
  // released when destroyed.
  EXPECT_EQ(InstanceLock(folder).outcome(), InstanceLock::Outcome::kHeld);
  // The lock adds nothing to the folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  const InstanceLock missing(home.path() / "missing");
  EXPECT_EQ(missing.outcome(), InstanceLock::Outcome::kUnavailable);
  // A missing folder gives kUnavailable, and error() holds the system's text for the failure.
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace uvo
