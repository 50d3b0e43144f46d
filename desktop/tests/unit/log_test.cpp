// The logger: line format, level, the two files, the size limit and lines held until install.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "common/log.hpp"
#include "common/read_file.hpp"
#include "support/odd_files.hpp"
#include "support/temp_home.hpp"

namespace uvo {
namespace {

using ::testing::HasSubstr;

std::string read_all(const std::filesystem::path& path) {
  // A missing or unreadable file reads as "", so a file that was never created compares equal to
  // an empty log instead of failing.
  return read_whole_file(path).value_or("");
}

// Logger state is reached through free functions in the log namespace, not through an object, so
// every test starts and ends with reset_for_tests, and TearDown also puts the level back to Info
// so a changed level cannot leak into later tests.
class Logger : public ::testing::Test {
 protected:
  void SetUp() override { log::reset_for_tests(); }
  void TearDown() override {
    log::reset_for_tests();
    log::set_max_level(log::Level::Info);
  }

  std::filesystem::path folder() const { return home.path() / "logs"; }
  // The product log and uvo.log sit side by side in the same folder; the checks below compare
  // their contents byte for byte.
  std::string product_log() const { return read_all(folder() / "Uvo Desktop.log"); }
  std::string extra_log() const { return read_all(folder() / "uvo.log"); }
  // The size of the line that logging `message` writes, line feed included.
  static std::size_t line_size(std::string_view target, std::string_view message) {
    // Timestamp 0 gives "[1970-01-01][00:00:00]", which has the same width as any four-digit-year
    // date and time, so this size matches a line written at the real time.
    return log::format_line(log::Level::Info, target, message, 0).size();
  }

  test::TempHome home;
};

TEST_F(Logger, LineFormatIsUtcDateTimeTargetLevelMessage) {
  // 2025-01-31 08:05:09 UTC
  EXPECT_EQ(log::format_line(log::Level::Info, "uvo_desktop",
                             "=== Uvo Rankings Widget Starting ===", 1738310709),
            "[2025-01-31][08:05:09][uvo_desktop][INFO] === Uvo Rankings Widget Starting ===\n");
  EXPECT_EQ(log::format_line(log::Level::Warn, "t", "m", 0), "[1970-01-01][00:00:00][t][WARN] m\n");
  // 951782400 lands on 29 February 2000, a leap day; an empty message still keeps the space after
  // the level and the line feed.
  EXPECT_EQ(log::format_line(log::Level::Error, "a::b", "", 951782400),
            "[2000-02-29][00:00:00][a::b][ERROR] \n");
}

// Without escaping, the first case's line feed would start a forged second line with its own date
// and level. Valid UTF-8 such as é passes unchanged and a literal backslash-n is not doubled,
// while stray bytes, a sequence cut short and an encoded surrogate become one \xNN per byte.
TEST_F(Logger, ControlCharactersAndBytesOutsideUtf8AreEscapedSoALineIsOneValidLine) {
  struct Case {
    std::string message, written;
  } cases[] = {
      {"a\n[2099-01-01][00:00:00][uvo_desktop][ERROR] forged",
       "a\\n[2099-01-01][00:00:00][uvo_desktop][ERROR] forged"},
      {"cr\rlf\ntab\t", "cr\\rlf\\ntab\\t"},
      {std::string("nul\0esc\x1b[31mdel\x7f", 16), "nul\\x00esc\\x1b[31mdel\\x7f"},
      {"caf\xc3\xa9 \\n stays", "caf\xc3\xa9 \\n stays"},
      {"folder \xff\xfe name", "folder \\xff\\xfe name"},
      {"\xf0\x9f\x98\x80 cut \xe2\x9c", "\xf0\x9f\x98\x80 cut \\xe2\\x9c"},
      {"surrogate \xed\xa0\x80.", "surrogate \\xed\\xa0\\x80."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log::format_line(log::Level::Info, "t", c.message, 0),
              "[1970-01-01][00:00:00][t][INFO] " + c.written + "\n");
  }
}

TEST_F(Logger, BothFilesAndStandardOutputGetTheSameLinesAtInfoLevel) {
  ASSERT_EQ(log::install_log_folder(folder()), std::nullopt);
  ::testing::internal::CaptureStdout();
  log::info("uvo_desktop", "first");
  // Debug ranks below the Info level in force, so this line reaches no output; the regex must
  // match exactly three lines, which proves it.
  log::debug("uvo_desktop", "never shown");
  log::warn("uvo_desktop::stats::ranking", "second");
  log::error("uvo_desktop", "third");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::regex expected(
      R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[uvo_desktop\]\[INFO\] first\n)"
      R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[uvo_desktop::stats::ranking\]\[WARN\] second\n)"
      R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[uvo_desktop\]\[ERROR\] third\n)");
  EXPECT_TRUE(std::regex_match(product_log(), expected)) << product_log();
  EXPECT_EQ(extra_log(), product_log());
  // Both files and standard output receive the same bytes, line for line.
  EXPECT_EQ(out, product_log());
  EXPECT_FALSE(log::enabled(log::Level::Debug));
  EXPECT_TRUE(log::enabled(log::Level::Info));
}

// Lines logged before install go to standard output at once and are held. Install appends them
// after the old content of uvo.log and before any later line, while the product log, which had no
// old content, starts with a held line.
TEST_F(Logger, LinesBeforeInstallReachTheFilesAtInstallInOrder) {
  ::testing::internal::CaptureStdout();
  log::info("uvo_desktop::stats::ranking", "[ranking] Created new identity: abc");
  const std::string early_out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(early_out, HasSubstr("[ranking] Created new identity: abc\n"))
      << "standard output does not wait";
  home.write("logs/uvo.log", "old line\n");
  ASSERT_EQ(log::install_log_folder(folder()), std::nullopt);
  log::info("uvo_desktop", "later");
  EXPECT_THAT(extra_log(), testing::StartsWith("old line\n"));
  EXPECT_THAT(extra_log(), HasSubstr("[ranking] Created new identity: abc\n"));
  EXPECT_LT(extra_log().find("Created new identity"), extra_log().find("later"));
  EXPECT_THAT(product_log(), testing::StartsWith("[")) << "the product log had no old content";
  EXPECT_THAT(product_log(), HasSubstr("[ranking] Created new identity: abc\n"));
}

// A file already at kMaxLogFileBytes is emptied at install, while one a byte short is kept. The
// next line would push uvo.log past the limit, so it restarts with that line alone, which makes
// both files end up holding just that line.
TEST_F(Logger, FileAtTheLimitIsEmptiedAtInstallAndSmallerOnesAreAppended) {
  home.write("logs/Uvo Desktop.log", std::string(log::kMaxLogFileBytes, 'x'));
  home.write("logs/uvo.log", std::string(log::kMaxLogFileBytes - 1, 'y'));
  ASSERT_EQ(log::install_log_folder(folder()), std::nullopt);
  EXPECT_EQ(product_log(), "");
  EXPECT_EQ(extra_log().size(), log::kMaxLogFileBytes - 1);
  log::info("t", "m");  // would pass the limit in uvo.log only
  EXPECT_EQ(product_log(), extra_log());
  EXPECT_THAT(product_log(), testing::EndsWith("[t][INFO] m\n"));
}

TEST_F(Logger, LineThatWouldPassTheLimitStartsTheFileAfresh) {
  // Worked case: uvo.log starts at limit minus one line, so the first line brings it to exactly
  // the limit and is kept; the second would make it limit plus one line, so the file holds only
  // that line afterwards.
  const std::size_t one = line_size("t", "abc");
  home.write("logs/uvo.log", std::string(log::kMaxLogFileBytes - one, 'y'));
  ASSERT_EQ(log::install_log_folder(folder()), std::nullopt);
  log::info("t", "abc");  // exactly reaches the limit: kept
  EXPECT_EQ(extra_log().size(), log::kMaxLogFileBytes);
  log::info("t", "abc");  // would pass it: the file restarts with this line
  EXPECT_EQ(extra_log().size(), one);
  EXPECT_THAT(extra_log(), testing::EndsWith("[t][INFO] abc\n"));

  // Adds the hours, minutes and seconds to the UTC midnight of the civil date, so utc(2026, 12,
  // 16, 20, 0) is 20:00 UTC on 16 December, which is 05:00 on the 17th in Tokyo at +09:00.
  const std::string huge(log::kMaxLogFileBytes + 100, 'z');
  // A line longer than the limit is still written whole, so the file can exceed kMaxLogFileBytes
  // in this case only.
  log::info("t", huge);  // longer than the limit: written whole into an emptied file
  EXPECT_EQ(extra_log().size(), line_size("t", huge));
  log::info("t", "after");
  EXPECT_EQ(extra_log().size(), line_size("t", "after"));
  // The product log started empty, but the huge line and the one after it each restart both files,
  // so they end equal whatever they held before.
  EXPECT_EQ(product_log(), extra_log());
}

// Four writers add 200 lines each; every line read back must parse whole, and its letters must
// match its writer's number (w0 writes a, w3 writes d). Only a positive count is required, since
// restarts at the size limit may drop earlier lines.
TEST_F(Logger, ConcurrentWritersNeverSplitALine) {
  ASSERT_EQ(log::install_log_folder(folder()), std::nullopt);
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        log::info("w" + std::to_string(t), std::string(50, static_cast<char>('a' + t)));
    });
  }
  for (auto& writer : writers) writer.join();
  ::testing::internal::GetCapturedStdout();
  const std::regex line(R"(\[[^\]]+\]\[[^\]]+\]\[w(\d)\]\[INFO\] ([a-d]{50}))");
  std::istringstream lines(extra_log());
  std::string text;
  int count = 0;
  while (std::getline(lines, text)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    EXPECT_EQ(match[2].str(), std::string(50, static_cast<char>('a' + std::stoi(match[1].str()))));
    ++count;
  }
  EXPECT_GT(count, 0);
  EXPECT_LE(extra_log().size(), log::kMaxLogFileBytes);
}

TEST_F(Logger, ALogPathThatIsNoRegularFileIsLeftOutWithoutBlocking) {
  const test::HangGuard guard;
  for (const test::OddFile kind : {test::OddFile::kFifo, test::OddFile::kLinkToDevZero}) {
    SCOPED_TRACE(test::odd_file_name(kind));
    // Each kind starts from a reset logger and a recreated folder, so the odd file left by the
    // previous pass cannot affect this one.
    log::reset_for_tests();
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    test::make_odd_file(folder() / "Uvo Desktop.log", kind);
    // Install names the path and the reason in its error, yet logging carries on: standard output
    // and uvo.log still receive the line.
    EXPECT_EQ(log::install_log_folder(folder()),
              (folder() / "Uvo Desktop.log").string() + ": not a regular file");
    ::testing::internal::CaptureStdout();
    log::info("t", "still here");
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("[t][INFO] still here\n"));
    EXPECT_THAT(extra_log(), HasSubstr("[t][INFO] still here\n"));
  }
}

TEST_F(Logger, UnopenableFolderStillLogsToStandardOutput) {
  home.write("not_a_folder", "x");
  // A regular file where the folder should be makes install return an error; value_or("") makes a
  // missing error fail this check as well.
  EXPECT_NE(log::install_log_folder(home.path() / "not_a_folder").value_or(""), "");
  ::testing::internal::CaptureStdout();
  log::warn("t", "still here");
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("[t][WARN] still here\n"));
}

}  // namespace
}  // namespace uvo
