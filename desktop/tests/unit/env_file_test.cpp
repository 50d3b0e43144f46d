#include "shell/core/env_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/odd_files.hpp"
#include "support/temp_home.hpp"

namespace uvo {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct ParseCase {
  const char* name;
  std::string text;
  Pairs expected;
};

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
  void SetUp() override {
    for (const char* key : kKeys) unsetenv(key);
  }
  void TearDown() override {
    for (const char* key : kKeys) unsetenv(key);
  }
  static std::string env(const char* key) {
    const char* value = std::getenv(key);
    return value ? value : "<unset>";
  }
  static constexpr const char* kKeys[] = {"UVO_T_A", "UVO_T_B", "UVO_T_ONLY_SECOND", "UVO_T_NUL"};
  test::TempHome home;
  std::filesystem::path first = home.path() / "cwd" / ".env";
  std::filesystem::path second = home.path() / "bin" / ".env";
};

TEST_F(LoadEnvFile, OnlyTheFirstExistingFileIsApplied) {
  setenv("UVO_T_A", "inherited", 1);
  home.write("cwd/.env", "UVO_T_A=from-cwd\nUVO_T_B=1\nUVO_T_B=2\n");
  home.write("bin/.env", "UVO_T_A=from-bin\nUVO_T_ONLY_SECOND=x\n");
  load_env_file_from({first, second});
  EXPECT_EQ(env("UVO_T_A"), "from-cwd");
  EXPECT_EQ(env("UVO_T_B"), "2");
  EXPECT_EQ(env("UVO_T_ONLY_SECOND"), "<unset>");
}

TEST_F(LoadEnvFile, AMissingFirstFileFallsThroughToTheProgramFolder) {
  home.write("bin/.env", "UVO_T_ONLY_SECOND=x");
  load_env_file_from({first, second});
  EXPECT_EQ(env("UVO_T_ONLY_SECOND"), "x");
}

TEST_F(LoadEnvFile, AChosenButUnusableFileSetsNothingAndStopsTheSearch) {
  home.write("bin/.env", "UVO_T_ONLY_SECOND=x");
  std::filesystem::create_directories(first);  // a folder named ".env"
  load_env_file_from({first, second});
  EXPECT_EQ(env("UVO_T_ONLY_SECOND"), "<unset>");

  std::filesystem::remove(first);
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
  home.write("cwd/.env", std::string("=orphan\nUVO_T_NUL=a\0b\nUVO_T_A=kept\n", 35));
  load_env_file_from({first, second});
  EXPECT_EQ(env("UVO_T_NUL"), "<unset>");
  EXPECT_EQ(env("UVO_T_A"), "kept");
}

TEST(EnvFileCandidates, AreTheCurrentFolderThenTheProgramFolder) {
  const auto candidates = env_file_candidates();
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], std::filesystem::current_path() / ".env");
  EXPECT_EQ(candidates[1], std::filesystem::read_symlink("/proc/self/exe").parent_path() / ".env");
}

}  // namespace
}  // namespace uvo
