/*
 * Tests the command dispatcher: a fixed table of 25 command names, each marked to run either on
 * the event loop or on the async runtime, and dispatch_command, which reads a command's JSON
 * arguments and then answers through a callback. Event-loop commands answer before
 * dispatch_command returns; async ones only queue a task, and the answer comes when that task
 * runs. The Dispatch fixture wires engines that load from a temporary home, a FakePlatform and a
 * QueuedTasks queue into one ShellContext. Its call() drains the queue after each dispatch and
 * flattens the reply into an "ok:" or "err:" string, so each test compares one line of text.
 */
#include "shell/core/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/ranking_double.hpp"
#include "support/shell_fakes.hpp"
#include "support/temp_home.hpp"

namespace uvo {
namespace {

using test::QueuedTasks;

TEST(CommandRoutes, TwentyFiveCommandsThirteenOnTheEventLoop) {
  const std::set<std::string_view> event_loop = {"quit_app",
                                                 "is_debug_mode",
                                                 "get_points",
                                                 "log_from_frontend",
                                                 "get_dashboard_data",
                                                 "get_recent_sessions",
                                                 "get_ranking_identity",
                                                 "get_sync_settings",
                                                 "update_sync_settings",
                                                 "open_ranking_website",
                                                 "get_autostart_enabled",
                                                 "set_autostart_enabled",
                                                 "reload_overlay"};
  const std::set<std::string_view> async = {
      "show_overlay",          "hide_overlay",     "toggle_overlay", "get_overlay_visible",
      "open_overlay_devtools", "open_logs_folder", "set_username",   "get_my_ranking",
      "create_team",           "join_team",        "leave_team",     "get_leaderboard"};
  // The count is asserted so that a new route must also be placed in one of the two sets above.
  ASSERT_EQ(command_routes().size(), 25u);
  for (const CommandRoute& route : command_routes()) {
    const bool on_loop = event_loop.contains(route.name);
    EXPECT_TRUE(on_loop || async.contains(route.name)) << route.name;
    EXPECT_EQ(route.run, on_loop ? CommandRun::EventLoop : CommandRun::AsyncRuntime) << route.name;
    // The lookup must return the table's own entry (same address), not a copy or another entry
    // with that name.
    EXPECT_EQ(find_command_route(route.name), &route);
  }
}

TEST(CommandRoutes, OnlyExactNamesAreFound) {
  for (const char* name :
       {"Get_points", "get_points ", " get_points", "get_point", "get_pointss", ""}) {
    // Lookup is exact and case-sensitive, with no trimming and no prefix match; the empty name is
    // not found either.
    EXPECT_EQ(find_command_route(name), nullptr) << '"' << name << '"';
  }
  // The name is inserted verbatim, so its leading space shows as a double space after "Command".
  EXPECT_EQ(command_not_found_text(" Quit_App"), "Command  Quit_App not found");
}

// Real engines in a temporary home, a fake desktop and a queued async runtime.
class Dispatch : public ::testing::Test {
 protected:
  // Members are built in declaration order, so home exists before this body loads the points and
  // ranking engines. Sharing the QueuedTasks pointer lets tests count and run pending async tasks.
  Dispatch() {
    context.engines.metrics = std::make_shared<PoisonMutex<MetricsEngine>>();
    context.engines.points = std::make_shared<PoisonMutex<PointsEngine>>(PointsEngine::load());
    context.engines.ranking =
        std::make_shared<PoisonMutex<RankingEngine>>(RankingEngine::load_or_create());
    context.platform = &platform;
    context.tasks = tasks;
    // Puts the logs folder inside the temporary home, so open_logs_folder creates folders only
    // there.
    platform.logs = home.path() / ".local/share/com.uvo.desktop/logs";
  }

  // Dispatches and runs queued tasks; returns "ok:{json}" or "err:{text}", or "<none>".
  std::string call(std::string_view name, std::string args = "{}") {
    // Holds a copy of whatever the callback delivers; it stays empty for a command that never
    // replies.
    std::optional<CommandResult> reply;
    const bool known = dispatch_command(context, name, std::move(args),
                                        [&](CommandResult result) { reply = result; });
    // An unknown name makes dispatch_command return false, and nothing is queued.
    if (!known) return "<unknown>";
    // Runs queued async tasks, whose replies arrive only now; event-loop commands have already
    // replied.
    tasks->run_all();
    if (!reply) return "<none>";
    return (reply->ok() ? "ok:" : "err:") + reply->text();
  }

  test::TempHome home;
  test::FakePlatform platform;
  std::shared_ptr<QueuedTasks> tasks = std::make_shared<QueuedTasks>();
  ShellContext context;
};

// Errors name the key and the command, then give the reason. "null" arguments count as a missing
// key. The reader's nesting limit reaches through argument parsing. The final checks show that
// failed calls left autostart off and the sync settings at their defaults.
TEST_F(Dispatch, ArgumentErrorsNameKeyCommandAndReasonAndChangeNothing) {
  struct Case {
    const char* command;
    const char* args;
    const char* expected;
  };
  const Case cases[] = {
      {"set_autostart_enabled", "{}",
       "err:invalid args `enabled` for command `set_autostart_enabled`: command "
       "set_autostart_enabled "
       "missing required key enabled"},
      {"set_autostart_enabled", R"({"enabled":"yes"})",
       "err:invalid args `enabled` for command `set_autostart_enabled`: invalid type: string "
       "\"yes\", "
       "expected a boolean"},
      {"set_autostart_enabled", "null",
       "err:invalid args `enabled` for command `set_autostart_enabled`: command "
       "set_autostart_enabled "
       "missing required key enabled"},
      {"log_from_frontend", R"({"message":"hi"})",
       "err:invalid args `level` for command `log_from_frontend`: command log_from_frontend "
       "missing "
       "required key level"},
      {"log_from_frontend", R"({"level":"info","message":7})",
       "err:invalid args `message` for command `log_from_frontend`: invalid type: integer `7`, "
       "expected a "
       "string"},
      {"set_username", R"({"username":"x"})",
       "err:invalid args `userHash` for command `set_username`: command set_username missing "
       "required key "
       "userHash"},
      {"create_team", R"({"userHash":"h","teamName":null})",
       "err:invalid args `teamName` for command `create_team`: invalid type: null, expected a "
       "string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.command, c.args), c.expected) << c.command << " " << c.args;
  }
  const std::string too_deep =
      R"({"enabled":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_EQ(call("set_autostart_enabled", too_deep),
            "err:invalid args `enabled` for command `set_autostart_enabled`: nesting limit "
            "exceeded: an object or array at level 128");
  const std::string settings_error = call("update_sync_settings", R"({"settings":5})");
  EXPECT_TRUE(settings_error.starts_with(
      "err:invalid args `settings` for command `update_sync_settings`: "))
      << settings_error;
  // A number where an object is expected yields a reason that names the target type.
  EXPECT_NE(settings_error.find("struct SyncSettings"), std::string::npos) << settings_error;
  EXPECT_FALSE(platform.autostart);
  EXPECT_EQ(context.engines.ranking->lock()->config.sync_settings, SyncSettings{});
}

TEST_F(Dispatch, UnknownNamesAreLeftToTheRuntime) {
  EXPECT_EQ(call("Get_points"), "<unknown>");
  EXPECT_EQ(tasks->pending(), 0u);
}

TEST_F(Dispatch, AsyncCommandsAnswerOnlyWhenTheirTaskRuns) {
  std::optional<CommandResult> reply;
  ASSERT_TRUE(
      dispatch_command(context, "get_overlay_visible", "{}", [&](CommandResult r) { reply = r; }));
  // The async command has only queued one task: no reply until it runs.
  EXPECT_FALSE(reply);
  EXPECT_EQ(tasks->pending(), 1u);
  tasks->run_all();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text(), "false");

  reply.reset();
  ASSERT_TRUE(dispatch_command(context, "is_debug_mode", R"({"ignored":[1,2]})",
                               [&](CommandResult r) { reply = r; }));
  ASSERT_TRUE(reply);  // answered on the calling thread
  EXPECT_EQ(reply->text(), "false");
}

TEST_F(Dispatch, EngineReadsReplyTheEnginesRecords) {
  // At the start the engines hold default records, and each read replies with the to_json or
  // compact form of exactly that record.
  EXPECT_EQ(call("get_points"), "ok:" + to_json(PointsState{}));
  EXPECT_EQ(call("get_dashboard_data"), "ok:" + to_json(DashboardData{}));
  EXPECT_EQ(call("get_recent_sessions"), "ok:[]");
  const RankingConfig config = context.engines.ranking->lock()->config;
  EXPECT_EQ(call("get_ranking_identity"), "ok:" + config.serialize_compact());
  EXPECT_EQ(call("get_sync_settings"), "ok:" + SyncSettings{}.serialize_compact());

  // After a refresh: the whole record and list, first prompts included.
  home.write(".claude/projects/-work-app/s1.jsonl",
             R"({"type":"user","timestamp":"2025-01-06T02:00:00Z","message":{"content":"a\nlog"}})"
             "\n");
  // Refreshes under the metrics lock and builds the expected record from the same engine. The one
  // session file yields one session, whose first prompt keeps its line break through
  // serialization.
  const DashboardData data = [&] {
    auto metrics = context.engines.metrics->lock();
    metrics->refresh();
    return DashboardData{metrics->stats(), metrics->recent_sessions()};
  }();
  ASSERT_EQ(data.recentSessions.size(), 1u);
  EXPECT_EQ(data.recentSessions[0].firstPrompt, "a\nlog");
  EXPECT_EQ(call("get_dashboard_data"), "ok:" + to_json(data));
  EXPECT_EQ(call("get_recent_sessions"), "ok:" + to_json(data.recentSessions));
}

TEST_F(Dispatch, APoisonedEngineLockFailsEveryCommandThatTakesIt) {
  // Marks all three engine locks. Each engine command must return the poison text as its error,
  // while is_debug_mode takes no engine lock and still answers.
  context.engines.metrics->mark_poisoned();
  context.engines.points->mark_poisoned();
  context.engines.ranking->mark_poisoned();
  const std::string poisoned = "err:poisoned lock: another task failed inside";
  for (const char* command : {"get_points", "get_dashboard_data", "get_recent_sessions",
                              "get_ranking_identity", "get_sync_settings"}) {
    EXPECT_EQ(call(command), poisoned) << command;
  }
  EXPECT_EQ(call("update_sync_settings", R"({"settings":{}})"), poisoned);
  EXPECT_EQ(call("is_debug_mode"), "ok:false");
}

TEST_F(Dispatch, UpdateSyncSettingsTakesBothFormsWithDefaultsForMissingFlags) {
  // hour_activity is set off first; the object form then resets it to its default, because missing
  // flags take defaults rather than keeping old values.
  context.engines.ranking->lock()->config.sync_settings.hour_activity = false;
  // Unknown keys are ignored, and the command replies null once applied.
  EXPECT_EQ(call("update_sync_settings", R"({"settings":{"tokens":false,"unknown":1}})"),
            "ok:null");
  SyncSettings expected;
  expected.tokens = false;
  EXPECT_EQ(context.engines.ranking->lock()->config.sync_settings, expected);
  // The settings are also written to ranking.json in the home, and parsing that file gives the
  // same flags.
  const RankingConfig saved = RankingConfig::parse([&] {
    std::ifstream in(home.path() / ".quelmo" / "ranking.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  EXPECT_EQ(saved.sync_settings, expected);

  // The array form gives nine flags by position; the checks below cover three of them.
  EXPECT_EQ(call("update_sync_settings",
                 R"({"settings":[true,false,true,true,true,true,true,true,false]})"),
            "ok:null");
  const SyncSettings from_array = context.engines.ranking->lock()->config.sync_settings;
  EXPECT_FALSE(from_array.messages);
  EXPECT_TRUE(from_array.prompts);
  EXPECT_FALSE(from_array.hour_activity);
}

// Only "error" and "warn" choose their levels. Any other text, including "Error" and "debug", logs
// as INFO.
TEST_F(Dispatch, LogFromFrontendChoosesTheLevelByExactText) {
  struct Case {
    const char* args;
    const char* line_end;
  };
  const Case cases[] = {
      {R"({"level":"error","message":"e"})", "[uvo_desktop][ERROR] [Frontend] e\n"},
      {R"({"level":"warn","message":""})", "[uvo_desktop][WARN] [Frontend] \n"},
      {R"({"level":"Error","message":"E"})", "[uvo_desktop][INFO] [Frontend] E\n"},
      {R"({"level":"debug","message":"d \"q\""})", "[uvo_desktop][INFO] [Frontend] d \"q\"\n"},
      {R"({"level":"info","message":"a\n[2099-01-01][00:00:00][uvo_desktop][ERROR] forged\r"})",
       "[uvo_desktop][INFO] [Frontend] a\\n[2099-01-01][00:00:00][uvo_desktop][ERROR] forged\\r\n"},
  };
  for (const Case& c : cases) {
    // The logger writes to standard output, which is captured for each case.
    testing::internal::CaptureStdout();
    EXPECT_EQ(call("log_from_frontend", c.args), "ok:null");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.ends_with(c.line_end)) << out;
    // Exactly one line ending proves that no message text started a second line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
}

TEST_F(Dispatch, OverlayCommands) {
  // Reloading with no window is a no-op, while devtools need an existing window and fail before
  // the first toggle.
  EXPECT_EQ(call("reload_overlay"), "ok:null");  // no window yet: nothing to do
  EXPECT_EQ(call("open_overlay_devtools"), "err:Overlay window not found");
  // The first toggle shows the overlay and replies with the new visibility, true; the second hides
  // it.
  EXPECT_EQ(call("toggle_overlay"), "ok:true");
  EXPECT_EQ(call("get_overlay_visible"), "ok:true");
  EXPECT_EQ(call("toggle_overlay"), "ok:false");
  EXPECT_EQ(call("show_overlay"), "ok:null");
  EXPECT_EQ(call("hide_overlay"), "ok:null");
  EXPECT_EQ(call("open_overlay_devtools"), "ok:null");
  EXPECT_EQ(call("reload_overlay"), "ok:null");
  EXPECT_EQ(platform.desktop.steps.back(), "eval location.reload()");
  // A failing page script is wrapped with the reload prefix.
  platform.reload_error = "script failed";
  EXPECT_EQ(call("reload_overlay"), "err:Failed to reload overlay: script failed");

  // Making the fake's show step fail turns the toggle into "show failed", and visibility stays
  // false after the hide just before.
  platform.desktop.fail = "show";
  EXPECT_EQ(call("toggle_overlay"), "err:show failed");
  EXPECT_EQ(call("get_overlay_visible"), "ok:false");
}

TEST_F(Dispatch, AutostartGoesThroughThePlugin) {
  EXPECT_EQ(call("get_autostart_enabled"), "ok:false");
  // Enabling twice succeeds both times. A platform error is wrapped with a prefix that depends on
  // the operation: check, enable or disable.
  EXPECT_EQ(call("set_autostart_enabled", R"({"enabled":true})"), "ok:null");
  EXPECT_EQ(call("set_autostart_enabled", R"({"enabled":true})"), "ok:null");
  EXPECT_EQ(call("get_autostart_enabled"), "ok:true");
  platform.autostart_error = "denied";
  EXPECT_EQ(call("get_autostart_enabled"), "err:Failed to check autostart status: denied");
  EXPECT_EQ(call("set_autostart_enabled", R"({"enabled":true})"),
            "err:Failed to enable autostart: denied");
  EXPECT_EQ(call("set_autostart_enabled", R"({"enabled":false})"),
            "err:Failed to disable autostart: denied");
}

TEST_F(Dispatch, OpenLogsFolderCreatesTheFolderAndHandsItToTheFileManager) {
  // The folder is created first and then handed to xdg-open as one argument.
  EXPECT_EQ(call("open_logs_folder"), "ok:null");
  EXPECT_TRUE(std::filesystem::is_directory(platform.logs));
  ASSERT_EQ(platform.started.size(), 1u);
  EXPECT_EQ(platform.started[0], (std::vector<std::string>{"xdg-open", platform.logs.string()}));

  platform.start_error = "No such file or directory (os error 2)";
  EXPECT_EQ(call("open_logs_folder"),
            "err:Failed to open log directory: No such file or directory (os error 2)");
  // A path beneath a regular file cannot be created, so the create step fails with its own prefix.
  platform.logs = home.write("a-file", "x") / "logs";
  EXPECT_TRUE(call("open_logs_folder").starts_with("err:Failed to create log directory: "));
  // Failing to get the folder comes before creating or opening it.
  platform.log_dir_error = "no data folder";
  EXPECT_EQ(call("open_logs_folder"), "err:Failed to get log directory: no data folder");
}

// With RANKING_WEBSITE_URL unset, the service base is opened; when it is set, its text is opened
// untrimmed, spaces included. A start error is returned without a prefix, yet the attempt is still
// recorded, which gives three started entries.
TEST_F(Dispatch, OpenRankingWebsiteUsesTheWebsiteSettingOrTheServiceBase) {
  test::ScopedApiBase base(std::string("http://127.0.0.1:9"));
  unsetenv("RANKING_WEBSITE_URL");
  EXPECT_EQ(call("open_ranking_website"), "ok:null");
  setenv("RANKING_WEBSITE_URL", " https://site.example/board ", 1);
  EXPECT_EQ(call("open_ranking_website"), "ok:null");
  unsetenv("RANKING_WEBSITE_URL");
  platform.start_error = "launcher missing";
  EXPECT_EQ(call("open_ranking_website"), "err:launcher missing");
  ASSERT_EQ(platform.started.size(), 3u);
  EXPECT_EQ(platform.started[0], (std::vector<std::string>{"xdg-open", "http://127.0.0.1:9"}));
  EXPECT_EQ(platform.started[1],
            (std::vector<std::string>{"xdg-open", " https://site.example/board "}));
}

TEST_F(Dispatch, QuitAppEndsTheProcessWithoutAReply) {
  EXPECT_EQ(call("quit_app"), "<none>");
  EXPECT_EQ(platform.exit_code, 0);
}

TEST_F(Dispatch, RankingServiceCommandsReachTheService) {
  test::RankingDouble service;
  test::ScopedApiBase base(service.base());
  // The reply to a save carries the stored name, and on success the ranking config takes that
  // name.
  service.reply_to("PUT", "/api/users/h 1/username", {200, R"({"username":"neo"})"});
  EXPECT_EQ(call("set_username", R"({"userHash":"h 1","username":"neo"})"),
            R"(ok:{"username":"neo"})");
  EXPECT_EQ(context.engines.ranking->lock()->config.username, "neo");
  service.reply_to("GET", "/api/leaderboard/weighted", {200, R"({"entries":[],"total_count":0})"});
  EXPECT_EQ(call("get_leaderboard"), "ok:[]");
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PUT");
  // The user hash is percent-encoded in the path: the space in "h 1" becomes %20.
  EXPECT_EQ(requests[0].target, "/api/users/h%201/username");
  // The leaderboard request adds its scope and limit as query parameters, and an empty entries
  // list replies as [].
  EXPECT_EQ(requests[1].target, "/api/leaderboard/weighted?scope=individual&limit=50");
}

// The page that sent a save may be gone when the service answers; the page shown then learns
// the saved name from an event, sent only once the name is the identity's.
TEST_F(Dispatch, ASavedUsernameIsAnnouncedToThePageOnlyWhenItWasStored) {
  test::RankingDouble service;
  test::ScopedApiBase base(service.base());
  const std::string saved_event = "emit " + std::string(kUsernameSavedEvent) + " ";
  struct Case {
    const char* name;
    test::CannedReply reply;
    bool poisoned;
    std::vector<std::string> events;
  } cases[] = {
      {"stored", {200, "null"}, false, {saved_event + R"("ren\"amed_two")"}},
      {"service failed", {502, "<html>Bad Gateway</html>", "text/html"}, false, {}},
      {"not stored: marked lock", {200, "{}"}, true, {}},
  };
  // Steps are cleared for each case, so each case sees only its own events. The poisoned case
  // stays last because the mark is never cleared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform.desktop.steps.clear();
    service.reply(c.reply);
    if (c.poisoned) context.engines.ranking->mark_poisoned();
    call("set_username", R"({"userHash":"h","username":"ren\"amed_two"})");
    // An event goes out only when the service accepted the save and the ranking lock could store
    // it. The name is sent JSON-encoded, with its quote escaped.
    EXPECT_EQ(platform.desktop.steps, c.events);
  }
}

}  // namespace
}  // namespace uvo
