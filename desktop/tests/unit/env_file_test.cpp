/*
 * Tests loading a .env file into the process environment. parse_env_text splits text into key and
 * value pairs by line rules. load_env_file_from takes candidate paths in order, applies only the
 * first one that exists, and sets each pair, skipping with a logged warning any pair that the
 * environment or a started program cannot hold. The LoadEnvFile fixture clears its test keys
 * around each test and captures log output; run_child starts a shell to prove that a child still
 * inherits the result.
 */
#include "shell/core/env_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/log.hpp"
#include "support/odd_files.hpp"
#include "support/temp_home.hpp"

// Declared for posix_spawn and for reading environment entries directly.
extern char** environ;

namespace uvo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Pairs = std::vector<std::pair<std::string, std::string>>;

struct ParseCase {
  const char* name;
  std::string text;
  Pairs expected;
};

// Keys and values are trimmed of Unicode whitespace too, and the key ends at the first "=".
// Quotes, a leading word, a later "#" and a byte-order mark all stay part of the text. A repeated
// key is returned twice, in order; the loader applies both, so the last value wins.
TEST(ParseEnvText, FollowsTheLineRules) {
  const ParseCase cases[] = {
      {"plain pairs, last line without line ending", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"CRLF endings give the same pairs", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"a final line feed adds no empty line", "A=1\n", {{"A", "1"}}},
      {"white space around key and value", "  KEY \t=  value  \n", {{"KEY", "value"}}},
      {"Unicode white space is trimmed too", "\u00a0KEY\u3000=\u2003v\u00a0", {{"KEY", "v"}}},
      {"empty, comment and indented comment lines", "\n# c=1\n   # d=2\nA=1", {{"A", "1"}}},
      {"a line without = is skipped", "JUSTTEXT\nA=1", {{"A", "1"}}},
      {"the key ends at the first =", "URL=http://x/?a=b=c", {{"URL", "http://x/?a=b=c"}}},
      {"key alone sets the empty text", "EMPTY=", {{"EMPTY", ""}}},
      {"a leading = gives an empty key", "=value", {{"", "value"}}},
      {"quotes stay part of the value", "Q=\"quoted\"", {{"Q", "\"quoted\""}}},
      {"a word before the key stays in the key", "export A=1", {{"export A", "1"}}},
      {"a later # is ordinary text", "A=1 # note", {{"A", "1 # note"}}},
      {"a lone carriage return inside a line stays", "A=x\ry", {{"A", "x\ry"}}},
      {"a carriage return at the very end is trimmed", "A=1\r", {{"A", "1"}}},
      {"a byte-order mark stays at the front of the key",
       "\xEF\xBB\xBF"
       "A=1",
       {{"\xEF\xBB\xBF"
         "A",
         "1"}}},
      {"a repeated key is given twice in order", "A=1\nA=2", {{"A", "1"}, {"A", "2"}}},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parse_env_text(c.text), c.expected) << c.name;
  }
}

class LoadEnvFile : public ::testing::Test {
 protected:
  // Unsetting the test keys before and after each test keeps values inherited from the shell or
  // another test out of the results.
  void SetUp() override {
    for (const char* key : kKeys) unsetenv(key);
  }
  void TearDown() override {
    for (const char* key : kKeys) unsetenv(key);
    // Keys made by the size tests are recorded in big_keys, since their names are built at run
    // time.
    for (const std::string& key : big_keys) unsetenv(key.c_str());
    log::reset_for_tests();
  }
  // Loads `text` as the current folder's file; returns what was logged.
  std::string load_logged(const std::string& text) {
    // Writes the first candidate, then captures everything logged during one load.
    home.write("cwd/.env", text);
    log::reset_for_tests();
    ::testing::internal::CaptureStdout();
    load_env_file_from({first, second});
    return ::testing::internal::GetCapturedStdout();
  }
  // Starts `script` in a shell with the current environment and `argument`; its exit status, or
  // the start's error number negated.
  static int run_child(const std::string& argument, const char* script = "exit 7") {
    // "sh" fills $0 and argument becomes $1, so the argument alone tests a large argument list.
    const char* argv[] = {"sh", "-c", script, "sh", argument.c_str(), nullptr};
    pid_t pid = 0;
    const int error =
        posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
    // posix_spawn returns its error number instead of setting errno; negating it keeps a failed
    // start apart from any exit status.
    if (error != 0) return -error;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string env(const char* key) {
    const char* value = std::getenv(key);
    // "<unset>" tells a missing variable apart from an empty value.
    return value ? value : "<unset>";
  }
  static constexpr const char* kKeys[] = {"UVO_T_A",   "UVO_T_B",   "UVO_T_ONLY_SECOND",
                                          "UVO_T_NUL", "UVO_T_NEW", "UVO_T_LATER"};
  std::vector<std::string> big_keys;
  test::TempHome home;
  std::filesystem::path first = home.path() / "cwd" / ".env";
  std::filesystem::path second = home.path() / "bin" / ".env";
};

TEST_F(LoadEnvFile, OnlyTheFirstExistingFileIsApplied) {
  setenv("UVO_T_A", "inherited", 1);
  home.write("cwd/.env", "UVO_T_A=from-cwd\nUVO_T_B=1\nUVO_T_B=2\n");
  home.write("bin/.env", "UVO_T_A=from-bin\nUVO_T_ONLY_SECOND=x\n");
  load_env_file_from({first, second});
  // The file replaces an inherited value, and of the two B lines the later one wins. The second
  // file is never read.
  EXPECT_EQ(env("UVO_T_A"), "from-cwd");
  EXPECT_EQ(env("UVO_T_B"), "2");
  EXPECT_EQ(env("UVO_T_ONLY_SECOND"), "<unset>");
}

TEST_F(LoadEnvFile, ReplacesInheritedValuesInPlaceAndLeavesAnEnvironmentThatKeepsWorking) {
  setenv("UVO_T_A", "inherited", 1);
  home.write("cwd/.env", "UVO_T_B=1\nUVO_T_A=from-file\nUVO_T_NEW=n\nUVO_T_B=2\n");
  load_env_file_from({first, second});
  // One entry per name, as setting them one by one gives.
  const auto entries_named = [](std::string_view name) {
    std::vector<std::string> found;
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view text(*entry);
      if (text.starts_with(name) && text.substr(name.size()).starts_with('='))
        found.emplace_back(text);
    }
    return found;
  };
  EXPECT_EQ(entries_named("UVO_T_A"), std::vector<std::string>{"UVO_T_A=from-file"});
  EXPECT_EQ(entries_named("UVO_T_B"), std::vector<std::string>{"UVO_T_B=2"});
  EXPECT_EQ(entries_named("UVO_T_NEW"), std::vector<std::string>{"UVO_T_NEW=n"});
  // The shell joins the three values into from-file2n; only a match reaches exit 7, otherwise test
  // fails and && skips the exit.
  EXPECT_EQ(run_child("x", R"(test "$UVO_T_A$UVO_T_B$UVO_T_NEW" = from-file2n && exit 7)"), 7);

  // Later changes of the environment still take.
  setenv("UVO_T_LATER", "l", 1);
  // Changing and removing variables after the load must still work on the replaced entries.
  setenv("UVO_T_A", "changed", 1);
  unsetenv("UVO_T_B");
  EXPECT_EQ(env("UVO_T_LATER"), "l");
  EXPECT_EQ(entries_named("UVO_T_A"), std::vector<std::string>{"UVO_T_A=changed"});
  EXPECT_EQ(env("UVO_T_B"), "<unset>");
  EXPECT_EQ(env("UVO_T_NEW"), "n");
}

TEST_F(LoadEnvFile, AMissingFirstFileFallsThroughToTheProgramFolder) {
  home.write("bin/.env", "UVO_T_ONLY_SECOND=x");
  load_env_file_from({first, second});
  EXPECT_EQ(env("UVO_T_ONLY_SECOND"), "x");
}

TEST_F(LoadEnvFile, AChosenButUnusableFileSetsNothingAndStopsTheSearch) {
  home.write("bin/.env", "UVO_T_ONLY_SECOND=x");
  // A folder at the first path still counts as the chosen file, so the second is never tried.
  std::filesystem::create_directories(first);  // a folder named ".env"
  load_env_file_from({first, second});
  EXPECT_EQ(env("UVO_T_ONLY_SECOND"), "<unset>");

  std::filesystem::remove(first);
  // Bytes that are not UTF-8 reject the whole file, so even the valid UVO_T_A line is not set.
  home.write("cwd/.env", "UVO_T_A=1\nUVO_T_B=\xff\xfe\n");  // not UTF-8
  load_env_file_from({first, second});
  EXPECT_EQ(env("UVO_T_A"), "<unset>");
  EXPECT_EQ(env("UVO_T_ONLY_SECOND"), "<unset>");

  const test::HangGuard guard;
  for (const test::OddFile kind : test::kOddFiles) {
    std::filesystem::remove(first);
    test::make_odd_file(first, kind);
    load_env_file_from({first, second});
    EXPECT_EQ(env("UVO_T_ONLY_SECOND"), "<unset>") << test::odd_file_name(kind);
  }
}

TEST_F(LoadEnvFile, PairsTheEnvironmentCannotHoldAreSkippedWithoutCrashing) {
  // The explicit length of 35 keeps the embedded NUL. An empty key and a value holding a NUL are
  // skipped, and the next pair is still set.
  home.write("cwd/.env", std::string("=orphan\nUVO_T_NUL=a\0b\nUVO_T_A=kept\n", 35));
  load_env_file_from({first, second});
  EXPECT_EQ(env("UVO_T_NUL"), "<unset>");
  EXPECT_EQ(env("UVO_T_A"), "kept");
}

TEST_F(LoadEnvFile, APairTooLongForAStartedProgramIsSkippedAndNamed) {
  // Each case sizes its value so that the whole entry "KEY=value" plus its NUL is pair_bytes: the
  // value is pair_bytes minus the key, minus 1 for "=" and 1 for NUL. The first case fits exactly;
  // one byte more is skipped and logged by key, without the value.
  const std::size_t longest = child_environment_limits().max_entry_bytes;  // NUL included
  struct Case {
    const char* key;
    std::size_t pair_bytes;
    bool set;
  } cases[] = {
      {"UVO_T_FITS", longest, true},
      {"UVO_T_ONE_BYTE_OVER", longest + 1, false},
      {"UVO_T_FAR_OVER", 4 * longest, false},
  };
  for (const Case& c : cases) {
    big_keys.push_back(c.key);
    const std::string key = c.key;
    const std::string value(c.pair_bytes - key.size() - 2, 'v');
    const std::string logged =
        load_logged("UVO_T_A=before\n" + key + "=" + value + "\nUVO_T_B=after\n");
    EXPECT_EQ(env(c.key) == value, c.set) << key;
    EXPECT_EQ(env("UVO_T_A"), "before") << key;
    EXPECT_EQ(env("UVO_T_B"), "after") << key;
    if (c.set) {
      EXPECT_EQ(logged, "") << key;
    } else {
      EXPECT_THAT(logged, HasSubstr("[uvo_desktop][WARN] [env] " + key + " from .env is not set"));
      EXPECT_THAT(logged, Not(HasSubstr("vvvv")));
    }
    // The shell must start after each load, proving that no set entry broke the child's
    // environment.
    EXPECT_EQ(run_child("x"), 7) << key;
    unsetenv(c.key);
  }
}

TEST_F(LoadEnvFile, PairsBeyondWhatAStartedProgramCanInheritAreSkippedAndProgramsStillStart) {
  // Values of 100 KiB, enough of them to pass the whole environment's limit.
  const std::size_t value_bytes = 100 * 1024;
  // Three more 100 KiB values than fit in the whole limit, so the total must run over.
  const std::size_t count = child_environment_limits().max_total_bytes / value_bytes + 3;
  std::string text = "UVO_T_A=first\n";
  for (std::size_t i = 0; i < count; ++i) {
    big_keys.push_back("UVO_T_BIG_" + std::to_string(i));
    text += big_keys.back() + "=" + std::string(value_bytes, 'v') + "\n";
  }
  const std::string logged = load_logged(text + "UVO_T_B=small\n");

  EXPECT_EQ(env("UVO_T_A"), "first");
  // The first big pairs are set and the last is skipped and logged. A small pair after them still
  // fits.
  EXPECT_EQ(env("UVO_T_B"), "small");  // a small pair still fits after the big ones
  EXPECT_NE(std::getenv(big_keys.front().c_str()), nullptr);
  EXPECT_EQ(std::getenv(big_keys.back().c_str()), nullptr);
  EXPECT_THAT(logged, HasSubstr("[env] " + big_keys.back() + " from .env is not set"));
  EXPECT_THAT(logged, Not(HasSubstr("vvvv")));
  // A started program still gets its environment and an argument as long as an address may be.
  EXPECT_EQ(run_child(std::string(100 * 1024, 'u')), 7);
}

TEST(EnvFileCandidates, AreTheCurrentFolderThenTheProgramFolder) {
  const auto candidates = env_file_candidates();
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], std::filesystem::current_path() / ".env");
  // The second candidate sits beside the running program, found through /proc/self/exe.
  EXPECT_EQ(candidates[1], std::filesystem::read_symlink("/proc/self/exe").parent_path() / ".env");
}

}  // namespace
}  // namespace uvo
