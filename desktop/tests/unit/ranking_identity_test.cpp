// The ranking identity: "ranking.json" reading and writing, new identities, the sharing flags.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "common/log.hpp"
#include "common/read_file.hpp"
#include "ranking/ranking.hpp"
#include "support/odd_files.hpp"
#include "support/temp_home.hpp"

namespace uvo {
namespace {

using ::testing::HasSubstr;

// Reads a file whole. A missing or unreadable file gives "".
std::string read_all(const std::filesystem::path& path) {
  return read_whole_file(path).value_or("");
}

// Gathers the copies set aside in the folder. Only the "ranking.json.unreadable-" prefix is
// checked, not what follows it.
std::vector<std::filesystem::path> kept_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("ranking.json.unreadable-"))
      kept.push_back(entry.path());
  }
  return kept;
}

// Builds a record with just a hash and an optional name. Every other field keeps its default.
RankingConfig config_of(std::string hash, std::optional<std::string> username = std::nullopt) {
  RankingConfig config;
  config.user_hash = std::move(hash);
  config.username = std::move(username);
  return config;
}

class RankingFile : public ::testing::Test {
 protected:
  // Logging is reset on both sides of each test, so captured lines and log files do not carry over
  // between tests.
  void SetUp() override { log::reset_for_tests(); }
  void TearDown() override { log::reset_for_tests(); }

  std::filesystem::path file() const { return home.path() / ".quelmo" / "ranking.json"; }
  void write_file(std::string_view content) const { home.write(".quelmo/ranking.json", content); }

  test::TempHome home;
};

// With no file present, load_or_create makes a new identity. The hash follows the version-4 UUID
// layout, and the record is written in pretty form with every key, nulls included. prompts
// defaults to false and every other flag to true.
TEST_F(RankingFile, NewIdentityIsSavedWithDefaultsAndItsLineReachesStdoutAndBothLogs) {
  ::testing::internal::CaptureStdout();
  const RankingEngine engine = RankingEngine::load_or_create();
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_TRUE(std::regex_match(
      engine.config.user_hash,
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << engine.config.user_hash;
  EXPECT_FALSE(engine.last_sync);
  EXPECT_EQ(read_all(file()),
            "{\n"
            "  \"user_hash\": \"" +
                engine.config.user_hash +
                "\",\n"
                "  \"username\": null,\n"
                "  \"team_hash\": null,\n"
                "  \"team_name\": null,\n"
                "  \"sync_settings\": {\n"
                "    \"tokens\": true,\n"
                "    \"messages\": true,\n"
                "    \"sessions\": true,\n"
                "    \"tool_calls\": true,\n"
                "    \"prompts\": false,\n"
                "    \"prompt_hashes\": true,\n"
                "    \"daily_breakdown\": true,\n"
                "    \"model_names\": true,\n"
                "    \"hour_activity\": true\n"
                "  },\n"
                "  \"last_synced\": null\n"
                "}");
  // The compact form keeps the same key order, with no spaces.
  EXPECT_EQ(
      engine.config.serialize_compact(),
      R"({"user_hash":")" + engine.config.user_hash +
          R"(","username":null,"team_hash":null,"team_name":null,"sync_settings":{"tokens":true,)"
          R"("messages":true,"sessions":true,"tool_calls":true,"prompts":false,"prompt_hashes":true,)"
          R"("daily_breakdown":true,"model_names":true,"hour_activity":true},"last_synced":null})");

  // The line is made before logging is installed: standard output has it at once, the files
  // receive it when the log folder is installed.
  const std::string line_end =
      "[uvo_desktop::stats::ranking][INFO] [ranking] Created new identity: " +
      engine.config.user_hash + "\n";
  EXPECT_THAT(out, HasSubstr(line_end));
  const auto logs = home.path() / "logs";
  // install_log_folder returns nullopt on success. The line logged earlier then appears in both
  // log files.
  ASSERT_EQ(log::install_log_folder(logs), std::nullopt);
  EXPECT_THAT(read_all(logs / "Uvo Desktop.log"), HasSubstr(line_end));
  EXPECT_THAT(read_all(logs / "uvo.log"), HasSubstr(line_end));

  // Two identities never share a hash.
  EXPECT_NE(new_user_hash(), new_user_hash());
}

// Absent keys and nulls take defaults. A partial sync_settings fills only the flags it gives.
// Unknown keys are skipped, even nested ones named user_hash. The array form gives fields by
// position: hash, username, team_hash, team_name, flags, last_synced. Lone surrogate escapes read
// as U+FFFD.
TEST_F(RankingFile, LoadsEveryAcceptedFormAndKeepsTheFileUntouched) {
  RankingConfig all_true;
  all_true.user_hash = "abc";
  all_true.sync_settings.prompts = true;
  RankingConfig filled;
  filled.user_hash = "h";
  filled.username = "u";
  filled.team_name = "t";
  filled.sync_settings = SyncSettings{};
  filled.sync_settings.tokens = false;
  filled.last_synced = "2026-01-01T00:00:00+00:00";
  const RankingConfig only_hash = config_of("abc");
  RankingConfig cut_texts = config_of("h", "u\xEF\xBF\xBD");
  // "\xEF\xBF\xBD" is the UTF-8 form of U+FFFD.
  cut_texts.team_name =
      "\xEF\xBF\xBD"
      "t";

  struct Case {
    const char* name;
    std::string text;
    RankingConfig expected;
  } cases[] = {
      {"only a short hash", R"({"user_hash":"abc"})", only_hash},
      {"nulls",
       R"({"user_hash":"abc","username":null,"team_hash":null,"team_name":null,"last_synced":null})",
       only_hash},
      {"one flag given", R"({"user_hash":"abc","sync_settings":{"prompts":true}})", all_true},
      {"empty flags", R"({"user_hash":"abc","sync_settings":{}})", only_hash},
      {"unknown keys skipped",
       R"({"x":[1,{"user_hash":2}],"user_hash":"abc","sync_settings":{"new_flag":1}})", only_hash},
      {"keys in any order",
       R"({"last_synced":"2026-01-01T00:00:00+00:00","sync_settings":{"tokens":false},)"
       R"("team_name":"t","username":"u","user_hash":"h"})",
       filled},
      {"array form", R"(["h","u",null,"t",[false],"2026-01-01T00:00:00+00:00"])", filled},
      {"short array form", R"(["abc"])", only_hash},
      {"trailing white space", "{\"user_hash\":\"abc\"} \t\r\n", only_hash},
      {"lone surrogate escapes read as U+FFFD",
       R"({"user_hash":"h","username":"u\ud800","team_name":"\udc00t","x":"\udbff"})", cut_texts},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(c.text);
    const RankingEngine engine = RankingEngine::load_or_create();
    EXPECT_EQ(engine.config, c.expected);
    // Text equality shows that loading a good file never writes it, not even to reformat it.
    EXPECT_EQ(read_all(file()), c.text) << "a good file is not rewritten";
  }
  // No copy is set aside for any accepted form.
  EXPECT_TRUE(kept_files(file().parent_path()).empty());
}

// Rejected texts include: empty or blank, a byte-order mark, duplicate keys at the top level or in
// the flags, wrong value types, a missing or null hash, trailing text, an empty array, an array
// with a seventh element, a bare string, and an invalid byte. Each one is set aside and replaced
// by a new identity.
TEST_F(RankingFile, UnparsableFileIsKeptAndReplacedByANewIdentity) {
  const char* cases[] = {
      "",
      " \n\t",
      "\xEF\xBB\xBF{\"user_hash\":\"abc\"}",
      R"({"user_hash":"abc","user_hash":"abd"})",
      R"({"user_hash":"abc","sync_settings":{"tokens":true,"tokens":true}})",
      R"({"user_hash":"abc","sync_settings":null})",
      R"({"user_hash":"abc","sync_settings":{"tokens":1}})",
      R"({"user_hash":"abc","username":7})",
      R"({"user_hash":null})",
      R"({"username":"u"})",
      R"({"user_hash":"abc"} x)",
      R"([])",
      R"(["a",null,null,null,{},null,7])",
      R"("abc")",
      "{\"user_hash\":\"\xff\"}",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    // Removing the folder each round clears earlier copies, so exactly one copy is expected per
    // text.
    std::filesystem::remove_all(file().parent_path());
    write_file(text);
    const RankingEngine engine = RankingEngine::load_or_create();
    // 36 characters is the length of a fresh hash, so the bad file's "abc" was not carried over.
    EXPECT_EQ(engine.config.user_hash.size(), 36u);
    EXPECT_EQ(RankingConfig::parse(read_all(file())), engine.config);
    const auto kept = kept_files(file().parent_path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_all(kept[0]), text) << "the old content survives beside the new file";
  }
}

// The file holds the user hash, which is all the service needs to act as the user.
TEST_F(RankingFile, ANewFileIsTheUsersAloneAndAChosenModeIsKept) {
  // Under umask 022 a plain create would give 0644. The file still comes out 0600, so its mode
  // does not come from the umask.
  const mode_t old_umask = ::umask(022);
  RankingEngine engine = RankingEngine::load_or_create();
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // Once the mode is widened to 0640, a later save keeps it rather than setting 0600 again.
  std::filesystem::permissions(file(), std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
  engine.set_config(config_of(engine.config.user_hash, "name"));
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  ::umask(old_umask);
}

TEST_F(RankingFile, ANonRegularOrHugeFileIsSetAsideForANewIdentityWithoutBlocking) {
  const test::HangGuard guard;
  // Each odd kind is set aside and a regular file replaces it. A fifo is among them, and opening a
  // fifo for reading can wait for a writer.
  for (const test::OddFile kind : test::kOddFiles) {
    SCOPED_TRACE(test::odd_file_name(kind));
    std::filesystem::remove_all(file().parent_path());
    std::filesystem::create_directories(file().parent_path());
    test::make_odd_file(file(), kind);
    const RankingEngine engine = RankingEngine::load_or_create();
    EXPECT_EQ(RankingConfig::parse(read_all(file())), engine.config);
    // symlink_status does not follow links, so this checks that the new file is itself regular and
    // not a link.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file())));
    const auto kept = kept_files(file().parent_path());
    ASSERT_EQ(kept.size(), 1u);
    // The set-aside copy keeps its type: a fifo stays a fifo, and the link stays a link rather
    // than being followed. Every other kind is a regular file.
    EXPECT_EQ(std::filesystem::symlink_status(kept[0]).type(),
              kind == test::OddFile::kFifo            ? std::filesystem::file_type::fifo
              : kind == test::OddFile::kLinkToDevZero ? std::filesystem::file_type::symlink
                                                      : std::filesystem::file_type::regular);
  }
}

TEST_F(RankingFile, SaveWritesAllKeysAndDropsUnknownOnes) {
  write_file(
      R"({"extra":true,"user_hash":"abc\"\n\u00e9","sync_settings":{"other":false,"hour_activity":false}})");
  RankingEngine engine = RankingEngine::load_or_create();
  RankingConfig changed = engine.config;
  changed.username = "";
  changed.team_hash = "t/h";
  engine.set_config(changed);
  EXPECT_EQ(engine.config, changed);
  EXPECT_EQ(
      read_all(file()),
      "{\n  \"user_hash\": \"abc\\\"\\n\xc3\xa9\",\n  \"username\": \"\",\n  \"team_hash\": "
      "\"t/h\",\n"
      "  \"team_name\": null,\n  \"sync_settings\": {\n    \"tokens\": true,\n    \"messages\": "
      "true,\n"
      "    \"sessions\": true,\n    \"tool_calls\": true,\n    \"prompts\": false,\n"
      "    \"prompt_hashes\": true,\n    \"daily_breakdown\": true,\n    \"model_names\": true,\n"
      "    \"hour_activity\": false\n  },\n  \"last_synced\": null\n}");
  // Reloading gives the same record, so the written form reads back unchanged.
  EXPECT_EQ(RankingEngine::load_or_create().config, changed);
}

TEST_F(RankingFile, FailedSaveIsLoggedAndTheRecordStaysInMemory) {
  // A plain file named .quelmo stands where the folder must go, so the save fails with "Not a
  // directory".
  home.write(".quelmo", "a file where the data folder should be");
  const auto logs = home.path() / "logs";
  ASSERT_EQ(log::install_log_folder(logs), std::nullopt);
  RankingEngine engine{config_of("abc"), std::nullopt};
  const RankingConfig changed = config_of("abc", "name");
  // The failed save leaves the new record in memory and logs an ERROR line instead of failing the
  // call.
  engine.set_config(changed);
  EXPECT_EQ(engine.config, changed);
  EXPECT_THAT(read_all(logs / "uvo.log"),
              HasSubstr("[uvo_desktop::stats::ranking][ERROR] [ranking] Failed to save config: Not "
                        "a directory\n"));
}

// A writer killed at any moment leaves either the old or the new record, never a torn file.
TEST_F(RankingFile, WriterKilledMidWayLeavesAWholeFile) {
  // Records of about 300000 characters make each save long enough for the kill to land during a
  // write.
  const RankingConfig first = config_of("first", std::string(300000, 'a'));
  const RankingConfig second = config_of("second", std::string(300000, 'b'));
  first.save();
  for (int round = 0; round < 5; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child saves in an endless loop. Only the kill stops it, so it never returns into the
    // test framework.
    if (child == 0) {
      for (;;) {
        second.save();
        first.save();
      }
    }
    // Waits 20, 35, 50, 65 and 80 ms over the five rounds, so the kill lands at different points
    // of a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Anything but the kill (a crash, an exit) would mean the writer stopped on its own.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
    const RankingConfig on_disk = RankingConfig::parse(read_all(file()));
    // Whenever the kill struck, the file parses as one of the two whole records.
    EXPECT_TRUE(on_disk == first || on_disk == second);
  }
}

// Parses JSON with simdjson's DOM and hands the element to SyncSettings::from_value. error_of
// returns the JsonReadError message, or "no error". A bad test text throws runtime_error, which
// error_of does not catch.
class SettingsArgument : public ::testing::Test {
 protected:
  SyncSettings read(std::string_view json) {
    simdjson::dom::element value;
    if (parser.parse(json.data(), json.size()).get(value) != simdjson::SUCCESS)
      throw std::runtime_error("bad test JSON");
    return SyncSettings::from_value(value);
  }
  std::string error_of(std::string_view json) {
    try {
      read(json);
    } catch (const JsonReadError& e) {
      return e.what();
    }
    return "no error";
  }
  // One parser is reused, so an element read from it is only used before the next parse.
  simdjson::dom::parser parser;
};

// Absent flags take the type's defaults, not values stored elsewhere. Keys match by exact case, so
// "Tokens" and unknown keys are ignored. The array form fills flags in field order: an empty array
// gives defaults, and nine falses turn every flag off.
TEST_F(SettingsArgument, AbsentFlagsTakeDefaultsNotStoredValues) {
  SyncSettings tokens_off;
  tokens_off.tokens = false;
  SyncSettings two_off = tokens_off;
  two_off.messages = false;
  SyncSettings all_off;
  // kFieldCount is the nine flags, and flag(i) reaches each flag in the order field_index gives.
  for (std::size_t i = 0; i < SyncSettings::kFieldCount; ++i) all_off.flag(i) = false;

  EXPECT_EQ(read(R"({"tokens":false})"), tokens_off);
  EXPECT_EQ(read(R"({"Tokens":false,"unknown":3,"tokens":false})"), tokens_off);
  EXPECT_EQ(read("[false,false]"), two_off);
  EXPECT_EQ(read("[]"), SyncSettings{});
  EXPECT_EQ(read("[false,false,false,false,false,false,false,false,false]"), all_off);
  EXPECT_EQ(
      all_off.serialize_compact(),
      R"({"tokens":false,"messages":false,"sessions":false,"tool_calls":false,"prompts":false,)"
      R"("prompt_hashes":false,"daily_breakdown":false,"model_names":false,"hour_activity":false})");
}

// Errors name the duplicate key, the bad value together with its type, the length of an over-long
// array, or the expected struct when the top value is neither an object nor an array.
TEST_F(SettingsArgument, FailuresNameTheKeyTheValueOrTheRecord) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"tokens":true,"tokens":false})", "duplicate field `tokens`"},
      {R"({"tokens":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"prompts":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"prompts":null})", "invalid type: null, expected a boolean"},
      {"[true,0]", "invalid type: integer `0`, expected a boolean"},
      {"[true,true,true,true,true,true,true,true,true,true]",
       "invalid length 10, expected struct SyncSettings with 9 elements"},
      {"null", "invalid type: null, expected struct SyncSettings"},
      {"true", "invalid type: boolean `true`, expected struct SyncSettings"},
      {R"("x")", "invalid type: string \"x\", expected struct SyncSettings"},
      {"2.5", "invalid type: floating point `2.5`, expected struct SyncSettings"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.json), c.error) << c.json;
}

// field_index matches names exactly, so case or a trailing space fail. Indexes follow
// serialization order: tokens is 0, prompt_hashes 5, hour_activity 8.
TEST(SyncSettingsNames, FieldIndexMatchesExactly) {
  EXPECT_EQ(SyncSettings::field_index("tokens"), 0u);
  EXPECT_EQ(SyncSettings::field_index("hour_activity"), 8u);
  EXPECT_EQ(SyncSettings::field_index("prompt_hashes"), 5u);
  EXPECT_EQ(SyncSettings::field_index("Tokens"), std::nullopt);
  EXPECT_EQ(SyncSettings::field_index("tokens "), std::nullopt);
  SyncSettings settings;
  // With 0 the flags sit two spaces in and the closing brace sits at column 0.
  EXPECT_EQ(settings.serialize_pretty(0),
            "{\n  \"tokens\": true,\n  \"messages\": true,\n  \"sessions\": true,\n  "
            "\"tool_calls\": true,\n"
            "  \"prompts\": false,\n  \"prompt_hashes\": true,\n  \"daily_breakdown\": true,\n"
            "  \"model_names\": true,\n  \"hour_activity\": true\n}");
}

}  // namespace
}  // namespace uvo
