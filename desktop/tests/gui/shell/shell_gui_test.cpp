// The real program on a real X server: a temporary home with transcripts, a loopback ranking
// service, a small window manager with a bottom tray, and the user's inputs through xdotool.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "support/ranking_double.hpp"
#include "support/temp_home.hpp"
#include "x_session.hpp"

namespace uvo::test {
namespace {

using namespace std::chrono_literals;

constexpr int kTrayHeight = 32;

std::string program() {
  const char* path = std::getenv("UVO_DESKTOP_BIN");
  return path ? path : "uvo-desktop";
}

std::string transcript_lines(int count, int hour) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char line[256];
    std::snprintf(
        line, sizeof line,
        R"({"type":"user","timestamp":"2025-03-0%dT%02d:%02d:00Z","cwd":"/work/demo","message":{"content":"step %d"}})"
        "\n",
        1 + i % 5, hour, i % 60, i);
    text += line;
  }
  return text;
}

// A realistic week of one project: user prompts and assistant replies with model, token usage
// and tool calls, spread over several days and hours.
std::string realistic_session(int day, int turns) {
  std::string text;
  for (int i = 0; i < turns; ++i) {
    char line[640];
    const int hour = 8 + (i * 3) % 12;
    std::snprintf(
        line, sizeof line,
        R"({"type":"user","timestamp":"2025-03-%02dT%02d:%02d:00Z","cwd":"/work/demo","gitBranch":"main","message":{"content":"please refactor part %d"}})"
        "\n"
        R"({"type":"assistant","timestamp":"2025-03-%02dT%02d:%02d:30Z","requestId":"req_%d_%d","message":{"model":"claude-sonnet-4-5","content":[{"type":"text","text":"done"},{"type":"tool_use","name":"Edit"}],"usage":{"input_tokens":%d,"output_tokens":%d,"cache_read_input_tokens":%d,"cache_creation_input_tokens":%d}}})"
        "\n",
        day, hour, i % 60, i, day, hour, i % 60, day, i, 1200 + 37 * i, 800 + 13 * i,
        52000 + 500 * i, 3000 + 11 * i);
    text += line;
  }
  return text;
}

// A window manager with a 32-pixel tray along the bottom whose dock holds tray icons.
std::filesystem::path write_window_manager_config(const TempHome& home, int tray_height) {
  const std::string height = std::to_string(tray_height);
  return home.write(".jwmrc", R"(<?xml version="1.0"?>
<JWM>
  <Tray x="0" y="-1" height=")" + height +
                                  R"(" autohide="off"><Spacer/><Dock width=")" + height +
                                  R"("/></Tray>
  <Desktops width="1" height="1"/>
</JWM>
)");
}

std::unique_ptr<ChildProcess> start_window_manager(const TempHome& home) {
  const auto config = write_window_manager_config(home, kTrayHeight);
  auto wm =
      std::make_unique<ChildProcess>(std::vector<std::string>{"jwm", "-f", config.string()},
                                     std::map<std::string, std::string>{}, home.path() / "jwm.out");
  EXPECT_TRUE(wait_until([] { return work_area().has_value(); }, 10s))
      << "window manager did not start";
  return wm;
}

// The widget's X window once it is mapped and viewable, or 0 when that takes longer than `limit`.
unsigned long wait_for_widget(std::chrono::milliseconds limit) {
  unsigned long widget = 0;
  const bool shown = wait_until(
      [&] {
        return (widget = find_window_by_title("Uvo Rankings")) != 0 && window_is_viewable(widget);
      },
      limit);
  return shown ? widget : 0;
}

std::map<std::string, std::string> program_env(const TempHome& home, const RankingDouble& service) {
  return {{"RANKING_API_BASE", service.base()},
          {"RANKING_WEBSITE_URL", service.base() + "/site"},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
          {"AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent"},
          {"NO_AT_BRIDGE", "1"},
          {"GDK_BACKEND", "x11"},
          {"UVO_PAGE_CONSOLE", "1"},  // the page's console (policy violations too) on stdout
          {"HOME", home.path().string()}};
}

std::filesystem::path log_folder(const TempHome& home) {
  return home.path() / ".local/share/com.uvo.desktop/logs";
}

bool output_has(const ChildProcess& process, const std::string& text) {
  return process.output().find(text) != std::string::npos;
}

long long modified_ns(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 0;
  return static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
}

// Where the tray icon sits: the dock fills the right end of the bottom tray.
std::pair<int, int> tray_icon_point() {
  const WindowGeometry screen = screen_geometry();
  return {screen.width - kTrayHeight / 2, screen.height - kTrayHeight / 2};
}

void click_at(std::pair<int, int> point, int button) {
  run_output("xdotool mousemove " + std::to_string(point.first) + " " +
             std::to_string(point.second) + " click " + std::to_string(button));
}

TEST(ShellGui, StartsAsATrayWidgetAndAnswersTrayShortcutAndTranscriptChanges) {
  TempHome home;
  home.write(".claude/projects/-work-demo/s1.jsonl", transcript_lines(12, 10));
  RankingDouble service;
  service.reply_to("POST", "/api/sync",
                   {200, R"({"status":"ok","weighted_score":12.5,"new_badges":["b1"]})"});
  const auto wm = start_window_manager(home);

  const auto started_at = std::chrono::steady_clock::now();
  ChildProcess app({program()}, program_env(home, service), home.path() / "app.out");

  // Start line, identity line in standard output and in both log files.
  ASSERT_TRUE(wait_until([&] { return output_has(app, "[stats-watcher] started"); }, 30s))
      << app.output();
  const auto start_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started_at)
                            .count();
  RecordProperty("start_to_watcher_ms", std::to_string(start_ms));
  std::printf("start-up to first recompute done: %lld ms\n", static_cast<long long>(start_ms));
  const std::string out = app.output();
  EXPECT_NE(out.find("[uvo_desktop][INFO] === Uvo Rankings Widget Starting ==="), std::string::npos)
      << out;
  EXPECT_NE(out.find("[uvo_desktop][INFO] [shortcut] registered Alt/Super+Space successfully"),
            std::string::npos);
  const auto identity_at =
      out.find("[uvo_desktop::stats::ranking][INFO] [ranking] Created new identity: ");
  ASSERT_NE(identity_at, std::string::npos) << out;
  const std::string identity_line =
      out.substr(identity_at, out.find('\n', identity_at) - identity_at);
  for (const char* file : {"Uvo Desktop.log", "uvo.log"}) {
    const std::string text = read_text(log_folder(home) / file);
    EXPECT_NE(text.find(identity_line), std::string::npos) << file << ":\n" << text;
    EXPECT_NE(text.find("=== Uvo Rankings Widget Starting ==="), std::string::npos) << file;
  }
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".quelmo/ranking.json"));
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".quelmo/state.json"));

  // One sync with the transcripts' totals.
  ASSERT_TRUE(wait_until([&] { return !service.requests().empty(); }, 10s));
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/sync");
  EXPECT_NE(requests[0].body.find(R"("total_messages":12)"), std::string::npos) << requests[0].body;
  EXPECT_NE(requests[0].body.find(R"("total_sessions":1)"), std::string::npos) << requests[0].body;
  EXPECT_TRUE(wait_until(
      [&] { return output_has(app, "[ranking] Synced OK. weighted=12.50, badges=1"); }, 5s));

  // The widget: mapped, kept above, in the bottom-right corner of the work area.
  const unsigned long widget = wait_for_widget(10s);
  ASSERT_NE(widget, 0u);
  EXPECT_NE(window_property(widget, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"),
            std::string::npos);
  const WindowGeometry screen = screen_geometry();
  const auto area = work_area();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->y + area->height, screen.height - kTrayHeight);
  const auto placed = window_geometry(widget);
  ASSERT_TRUE(placed);
  std::printf("screen %dx%d, work area bottom %d, widget %dx%d at (%d, %d)\n", screen.width,
              screen.height, area->y + area->height, placed->width, placed->height, placed->x,
              placed->y);
  EXPECT_EQ(placed->width, 380);
  EXPECT_EQ(placed->height, 620);
  EXPECT_EQ(placed->x, screen.width - 380);
  EXPECT_EQ(placed->y, screen.height - kTrayHeight - 620);

  // Alt+Space hides and shows it.
  run_output("xdotool key alt+space");
  EXPECT_TRUE(wait_until([&] { return !window_is_viewable(widget); }, 5s))
      << "Alt+Space did not hide";
  run_output("xdotool key alt+space");
  EXPECT_TRUE(wait_until([&] { return window_is_viewable(widget); }, 5s))
      << "Alt+Space did not show";

  // A left click on the tray icon toggles it.
  click_at(tray_icon_point(), 1);
  EXPECT_TRUE(wait_until([&] { return !window_is_viewable(widget); }, 5s))
      << "tray click did not hide";
  click_at(tray_icon_point(), 1);
  EXPECT_TRUE(wait_until([&] { return window_is_viewable(widget); }, 5s))
      << "tray click did not show";

  // A line appended to a transcript leads to a recompute (state.json is written by each one).
  const auto state_file = home.path() / ".quelmo/state.json";
  const long long before = modified_ns(state_file);
  std::this_thread::sleep_for(20ms);
  const auto changed_at = std::chrono::steady_clock::now();
  {
    std::ofstream transcript(home.path() / ".claude/projects/-work-demo/s1.jsonl", std::ios::app);
    transcript << transcript_lines(1, 11);
  }
  EXPECT_TRUE(wait_until([&] { return modified_ns(state_file) != before; }, 8s))
      << "no recompute after a change";
  std::printf("transcript change to recompute: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - changed_at)
                                         .count()));

  // A second instance cannot take Alt+Space: it says so and keeps running, and so does the first.
  {
    TempHome second_home;
    ChildProcess second({program()}, program_env(second_home, service),
                        second_home.path() / "second.out");
    EXPECT_TRUE(wait_until([&] { return output_has(second, "[stats-watcher] started"); }, 30s))
        << second.output();
    EXPECT_TRUE(
        output_has(second, "[uvo_desktop][ERROR] [shortcut] failed to register Alt/Super+Space: "))
        << second.output();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(second.running());
    EXPECT_TRUE(app.running());
  }

  // The tray took the icon: no warning about a missing one, which would come 5 s after start.
  std::this_thread::sleep_until(started_at + 6s);
  EXPECT_FALSE(output_has(app, "[tray] no system tray")) << "a warning although the tray is there";

  // The tray menu's Quit ends the program with status 0.
  click_at(tray_icon_point(), 3);
  std::this_thread::sleep_for(500ms);
  run_output("xdotool key Up Return");
  EXPECT_EQ(app.wait_exit(10s), 0) << app.output();
}

TEST(ShellGui, TheRealPageShowsTheUsageOfTheTranscripts) {
  TempHome home;
  for (int day = 1; day <= 9; ++day) {
    home.write(".claude/projects/-work-demo/session-" + std::to_string(day) + ".jsonl",
               realistic_session(day, 6 + day * 3));
  }
  RankingDouble service;
  service.reply_to(
      "GET", "/api/leaderboard/weighted",
      {200, R"({"entries":[{"rank":1,"user_hash":"a","username":"ada","value":98123.7},)"
            R"({"rank":2,"user_hash":"b","username":"grace","value":55310.2},)"
            R"({"rank":3,"user_hash":"c","username":null,"value":1204.9}],"total_count":3})"});
  service.reply(
      {200,
       R"({"metrics":{"weighted_score":4200},"ranks":{"weighted":{"rank":7,"percentile":12}}})"});
  const auto wm = start_window_manager(home);
  ChildProcess app({program()}, program_env(home, service), home.path() / "app.out");

  const unsigned long widget = wait_for_widget(30s);
  ASSERT_NE(widget, 0u);
  // The page asks for the leaderboard and the own ranking once its script runs under the policy.
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& request : service.requests()) {
          if (request.target.starts_with("/api/leaderboard/weighted")) return true;
        }
        return false;
      },
      20s))
      << app.output();
  const char* folder = std::getenv("UVO_SCREENSHOT_DIR");
  const std::filesystem::path shot =
      std::filesystem::path(folder ? folder : home.path().string()) / "widget.png";
  const auto placed = window_geometry(widget);
  ASSERT_TRUE(placed);
  const std::string crop = std::to_string(placed->width) + "x" + std::to_string(placed->height) +
                           "+" + std::to_string(placed->x) + "+" + std::to_string(placed->y);
  // The widget's area becomes a rendered page, not a blank rectangle (rendering is in software,
  // so it may take a moment on a busy machine).
  double spread = 0;
  const auto shot_started = std::chrono::steady_clock::now();
  wait_until(
      [&] {
        run_output("import -window root '" + shot.string() + "'");
        spread = std::atof(run_output("convert '" + shot.string() + "' -crop " + crop +
                                      " -format '%[fx:standard_deviation]' info:")
                               .c_str());
        return spread > 0.05;
      },
      20s);
  std::this_thread::sleep_for(1000ms);  // the figures arrive with the page's first replies
  run_output("import -window root '" + shot.string() + "'");
  std::printf("screenshot %s, widget pixel spread %.3f after %lld ms\n", shot.string().c_str(),
              spread,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - shot_started)
                                         .count()));
  EXPECT_GT(spread, 0.05);

  // The page's close button runs "hide_overlay" on the async runtime; the tray shows it again.
  click_at({placed->x + placed->width - 33, placed->y + 31}, 1);
  EXPECT_TRUE(wait_until([&] { return !window_is_viewable(widget); }, 5s))
      << "the close button did not hide";
  click_at(tray_icon_point(), 1);
  EXPECT_TRUE(wait_until([&] { return window_is_viewable(widget); }, 5s))
      << "tray click did not show";

  // Every reply was good: the page's console stays silent, without policy violations.
  const std::string out = app.output();
  EXPECT_EQ(out.find("CONSOLE"), std::string::npos) << out;
  EXPECT_EQ(out.find("[Frontend]"), std::string::npos) << out;
}

// How many pixels of the widget's area `crop` (WxH+X+Y) show `colour`, read from the window.
int widget_pixels(unsigned long widget, const std::string& crop, const std::string& colour,
                  int fuzz_percent = 15) {
  return std::atoi(
      run_output("import -window " + std::to_string(widget) + " png:- | convert png:- -crop " +
                 crop + " -fuzz " + std::to_string(fuzz_percent) + "% -fill black +opaque '" +
                 colour + "' -fill white -opaque '" + colour + "' -format '%[fx:mean*w*h]' info:")
          .c_str());
}

// How many pixels of the widget's header and user bar show `colour`.
int user_bar_pixels(unsigned long widget, const std::string& colour) {
  return widget_pixels(widget, "380x150+0+0", colour);
}

constexpr const char* kFeedbackGreen = "#4ade80";  // "Saved!" and "Copied!"
constexpr const char* kSaveButton = "#6366f1";

TEST(ShellGui, SavedAndCopiedLeaveTheScreenOnceTheyHaveFaded) {
  TempHome home;
  RankingDouble service;
  service.reply_to("GET", "/api/leaderboard/weighted", {200, R"({"entries":[],"total_count":0})"});
  const auto wm = start_window_manager(home);
  ChildProcess app({program()}, program_env(home, service), home.path() / "app.out");
  const unsigned long widget = wait_for_widget(30s);
  ASSERT_NE(widget, 0u);
  // A new user: once the page has read the identity (it then asks for its own ranking), the name
  // editor is open with the focus in its input.
  const auto requested = [&](const std::string& method, const std::string& target) {
    for (const auto& request : service.requests()) {
      if (request.method == method && request.target.starts_with(target)) return true;
    }
    return false;
  };
  ASSERT_TRUE(wait_until([&] { return requested("GET", "/api/users/"); }, 20s)) << app.output();
  // Rendering is in software: wait until the editor is on screen.
  ASSERT_TRUE(wait_until([&] { return user_bar_pixels(widget, kSaveButton) > 50; }, 20s));
  ASSERT_EQ(user_bar_pixels(widget, kFeedbackGreen), 0);

  run_output("xdotool type --delay 20 tester_1");
  run_output("xdotool key Return");
  ASSERT_TRUE(wait_until([&] { return requested("PUT", "/api/users/"); }, 10s)) << app.output();
  EXPECT_TRUE(wait_until([&] { return user_bar_pixels(widget, kFeedbackGreen) > 0; }, 5s))
      << "\"Saved!\" never showed";
  // Shown for 1.5 s, then a 0.2 s fade; no input comes meanwhile that would repaint the window.
  EXPECT_TRUE(wait_until([&] { return user_bar_pixels(widget, kFeedbackGreen) == 0; }, 6s))
      << "\"Saved!\" stays on screen";

  // The focus went back to the name; the next control is the hash, which Enter copies.
  run_output("xdotool key Tab");
  std::this_thread::sleep_for(300ms);
  run_output("xdotool key Return");
  EXPECT_TRUE(wait_until([&] { return user_bar_pixels(widget, kFeedbackGreen) > 0; }, 5s))
      << "\"Copied!\" never showed";
  EXPECT_TRUE(wait_until([&] { return user_bar_pixels(widget, kFeedbackGreen) == 0; }, 6s))
      << "\"Copied!\" stays on screen";
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(user_bar_pixels(widget, kFeedbackGreen), 0);
  const char* folder = std::getenv("UVO_SCREENSHOT_DIR");
  run_output("import -window " + std::to_string(widget) + " '" +
             (std::filesystem::path(folder ? folder : home.path().string()) / "feedback-faded.png")
                 .string() +
             "'");
  EXPECT_FALSE(output_has(app, "CONSOLE")) << app.output();
}

TEST(ShellGui, WithoutTheShortcutTheProgramCarriesOnAndTheTrayStillToggles) {
  TempHome home;
  RankingDouble service;
  const auto wm = start_window_manager(home);
  ForeignAltSpaceGrab grab;
  ASSERT_TRUE(grab.ok());

  ChildProcess app({program()}, program_env(home, service), home.path() / "app.out");
  ASSERT_TRUE(wait_until([&] { return output_has(app, "[stats-watcher] started"); }, 30s))
      << app.output();
  const std::string out = app.output();
  const auto start_line = out.find("=== Uvo Rankings Widget Starting ===");
  const auto error_line =
      out.find("[uvo_desktop][ERROR] [shortcut] failed to register Alt/Super+Space: ");
  EXPECT_NE(start_line, std::string::npos) << out;
  ASSERT_NE(error_line, std::string::npos) << out;
  EXPECT_LT(start_line, error_line);
  std::printf("%s\n", out.substr(error_line, out.find('\n', error_line) - error_line).c_str());

  const unsigned long widget = wait_for_widget(10s);
  ASSERT_NE(widget, 0u);
  // The console capture works: the leaderboard reply "{}" is unusable and the page says so.
  EXPECT_TRUE(wait_until(
      [&] { return output_has(app, "CONSOLE ERROR Failed to load leaderboard: "); }, 20s))
      << app.output();
  EXPECT_FALSE(output_has(app, "SECURITY")) << app.output();

  click_at(tray_icon_point(), 1);
  EXPECT_TRUE(wait_until([&] { return !window_is_viewable(widget); }, 5s))
      << "tray click did not hide";
  click_at(tray_icon_point(), 1);
  EXPECT_TRUE(wait_until([&] { return window_is_viewable(widget); }, 5s))
      << "tray click did not show";

  click_at(tray_icon_point(), 3);
  std::this_thread::sleep_for(500ms);
  run_output("xdotool key Up Return");
  EXPECT_EQ(app.wait_exit(10s), 0) << app.output();
}

// Where every show must put the widget: the bottom-right corner of the work area above the tray.
// In the bottom-right corner of the screen, just above the bottom tray.
bool widget_in_corner(unsigned long widget) {
  const WindowGeometry screen = screen_geometry();
  const auto area = work_area();
  const auto placed = window_geometry(widget);
  return area && placed && placed->x == screen.width - 380 &&
         placed->y == area->y + area->height - 620;
}

void move_window(unsigned long window, int x, int y) {
  run_output("xdotool windowmove " + std::to_string(window) + " " + std::to_string(x) + " " +
             std::to_string(y));
  EXPECT_TRUE(wait_until(
      [&] {
        const auto placed = window_geometry(window);
        return placed && placed->x == x && placed->y == y;
      },
      5s))
      << "the window did not move";
}

// The program on a fresh home under the window manager with its tray, until its widget shows.
struct ShownWidget {
  TempHome home;
  RankingDouble service;
  std::unique_ptr<ChildProcess> wm = start_window_manager(home);
  ChildProcess app{{program()}, program_env(home, service), home.path() / "app.out"};
  unsigned long widget = wait_for_widget(30s);
};

void save_widget_shot(unsigned long widget, const TempHome& home, const std::string& name) {
  const char* folder = std::getenv("UVO_SCREENSHOT_DIR");
  run_output("import -window " + std::to_string(widget) + " '" +
             (std::filesystem::path(folder ? folder : home.path().string()) / name).string() + "'");
}

constexpr const char* kFocusRing = "#818cf8";
constexpr const char* kHeaderStrip = "380x60+0+0";
constexpr const char* kFooterStrip = "380x40+0+580";

// The page is all the window holds: the focus goes round inside it, every stop with its ring.
TEST(ShellGui, TabGoesRoundThePageWithoutAStopNobodySees) {
  ShownWidget run;
  ASSERT_NE(run.widget, 0u) << run.app.output();
  // A new user: the name editor opens with the focus in its input; Escape puts it on the name.
  ASSERT_TRUE(wait_until([&] { return user_bar_pixels(run.widget, kSaveButton) > 50; }, 20s));
  run_output("xdotool key Escape");
  const auto ring_in = [&](const char* strip) {
    return wait_until([&] { return widget_pixels(run.widget, strip, kFocusRing, 3) > 20; }, 3s);
  };
  // Back from the name: the hide button, the switch, then round to the link at the bottom.
  run_output("xdotool key shift+Tab shift+Tab");
  EXPECT_TRUE(ring_in(kHeaderStrip)) << "no ring on the switch";
  run_output("xdotool key shift+Tab");
  EXPECT_TRUE(ring_in(kFooterStrip)) << "Shift+Tab from the switch reached no visible stop";
  save_widget_shot(run.widget, run.home, "tab-round-link.png");
  run_output("xdotool key Tab");
  EXPECT_TRUE(ring_in(kHeaderStrip)) << "Tab from the link reached no visible stop";
  EXPECT_EQ(widget_pixels(run.widget, kFooterStrip, kFocusRing, 3), 0);
  save_widget_shot(run.widget, run.home, "tab-round-switch.png");
}

// A service behind a failing gateway answers a save with its HTML error page: the editor shows
// the text in a few scrolling lines and the rest of the widget stays in the window.
TEST(ShellGui, AServiceErrorPageStaysInTheEditorsErrorLine) {
  ShownWidget run;
  ASSERT_NE(run.widget, 0u) << run.app.output();
  std::string page = "<!DOCTYPE html><html><head><title>502 Bad Gateway</title><style>";
  while (page.size() < 6000)
    page += ".frame { margin: 0 auto; padding: 24px 32px; color: #333; }\n";
  run.service.reply_to_method("PUT", {502, page + "</style></head></html>", "text/html"});
  ASSERT_TRUE(wait_until([&] { return user_bar_pixels(run.widget, kSaveButton) > 50; }, 20s));
  constexpr const char* kErrorRed = "#ef4444";
  constexpr const char* kLinkBlue = "#6366f1";
  ASSERT_GT(widget_pixels(run.widget, kFooterStrip, kLinkBlue, 5), 20);

  run_output("xdotool type --delay 20 tester_1");
  run_output("xdotool key Return");
  ASSERT_TRUE(wait_until([&] { return user_bar_pixels(run.widget, kErrorRed) > 100; }, 10s))
      << run.app.output();
  std::this_thread::sleep_for(500ms);
  save_widget_shot(run.widget, run.home, "error-page.png");
  EXPECT_EQ(widget_pixels(run.widget, "380x450+0+170", kErrorRed), 0)
      << "the error reaches below the user bar";
  EXPECT_GT(widget_pixels(run.widget, kFooterStrip, kLinkBlue, 5), 20)
      << "the footer left the window";
}

TEST(ShellGui, EveryShowPutsAMovedWidgetBackInItsCorner) {
  ShownWidget run;
  const unsigned long widget = run.widget;
  ASSERT_NE(widget, 0u) << run.app.output();
  ASSERT_TRUE(wait_until([&] { return widget_in_corner(widget); }, 5s));

  const auto hidden = [&] { return wait_until([&] { return !window_is_viewable(widget); }, 5s); };
  const auto shown_in_corner = [&] {
    return wait_until([&] { return window_is_viewable(widget) && widget_in_corner(widget); }, 5s);
  };

  move_window(widget, 100, 100);
  run_output("xdotool key alt+space");
  ASSERT_TRUE(hidden()) << "Alt+Space did not hide";
  run_output("xdotool key alt+space");
  EXPECT_TRUE(shown_in_corner()) << "Alt+Space showed the widget away from its corner";

  move_window(widget, 300, 200);
  click_at(tray_icon_point(), 1);
  ASSERT_TRUE(hidden()) << "the tray click did not hide";
  click_at(tray_icon_point(), 1);
  EXPECT_TRUE(shown_in_corner()) << "the tray click showed the widget away from its corner";

  // Hidden by the page's close button ("hide_overlay"), shown by the tray menu's first item.
  const auto moved_to = std::make_pair(500, 150);
  move_window(widget, moved_to.first, moved_to.second);
  std::this_thread::sleep_for(1s);  // the page is laid out
  click_at({moved_to.first + 380 - 33, moved_to.second + 31}, 1);
  ASSERT_TRUE(hidden()) << "the close button did not hide";
  click_at(tray_icon_point(), 3);
  std::this_thread::sleep_for(500ms);
  run_output("xdotool key Down Return");
  EXPECT_TRUE(shown_in_corner()) << "the tray menu showed the widget away from its corner";
}

TEST(ShellGui, AShownWidgetsFirstFrameHoldsTheFiguresThatArrivedWhileItWasHidden) {
  TempHome home;
  home.write(".claude/projects/-work-demo/s1.jsonl", transcript_lines(3, 10));
  RankingDouble service;
  const auto wm = start_window_manager(home);
  ChildProcess app({program()}, program_env(home, service), home.path() / "app.out");
  const unsigned long widget = wait_for_widget(30s);
  ASSERT_NE(widget, 0u) << app.output();
  ASSERT_TRUE(wait_until([&] { return widget_in_corner(widget); }, 5s));
  std::this_thread::sleep_for(3s);  // the page's first replies and figures
  const auto placed = window_geometry(widget);
  ASSERT_TRUE(placed);
  const WindowGeometry sessions{placed->x + 16, placed->y + 232, 104, 36};  // the figure
  const std::string old_figure = region_contents(sessions, 0ms, [] {}).front();

  run_output("xdotool key alt+space");
  ASSERT_TRUE(wait_until([&] { return !window_is_viewable(widget); }, 5s));
  // A new session while hidden; every recompute writes the points file.
  const auto state_file = home.path() / ".quelmo/state.json";
  const std::string state_before = read_text(state_file);
  home.write(".claude/projects/-work-demo/s2.jsonl", transcript_lines(2, 11));
  ASSERT_TRUE(wait_until([&] { return read_text(state_file) != state_before; }, 10s));

  // Watched long enough for a show on a busy machine.
  const auto seen = region_contents(sessions, 5000ms, [] { run_output("xdotool key alt+space"); });
  ASSERT_GE(seen.size(), 2u) << "the widget did not show";
  EXPECT_NE(seen.back(), old_figure) << "the figure did not change";
  for (std::size_t i = 1; i < seen.size(); ++i)
    EXPECT_NE(seen[i], old_figure) << "frame " << i << " of " << seen.size() - 1
                                   << " after the show holds the figure from before the hide";
}

TEST(ShellGui, AWindowManagerCloseHidesTheWidgetAndTheNextToggleShowsIt) {
  ShownWidget run;
  const unsigned long widget = run.widget;
  ASSERT_NE(widget, 0u) << run.app.output();

  // Closed: hidden, not destroyed; one tray click shows the same window again.
  ASSERT_TRUE(send_close_request(widget));
  ASSERT_TRUE(wait_until([&] { return !window_is_viewable(widget); }, 5s)) << "not hidden";
  EXPECT_EQ(find_window_by_title("Uvo Rankings"), widget) << "the widget window was destroyed";
  click_at(tray_icon_point(), 1);
  EXPECT_TRUE(wait_until([&] { return window_is_viewable(widget); }, 5s))
      << "the first tray click after a close did not show the widget";

  // The same for one Alt+Space.
  ASSERT_TRUE(send_close_request(widget));
  ASSERT_TRUE(wait_until([&] { return !window_is_viewable(widget); }, 5s)) << "not hidden";
  run_output("xdotool key alt+space");
  EXPECT_TRUE(wait_until([&] { return window_is_viewable(widget); }, 5s))
      << "the first Alt+Space after a close did not show the widget";
  EXPECT_TRUE(run.app.running());
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ShellGui, AWidgetDestroyedByAnotherProgramIsBuiltAgainByTheNextShow) {
  ShownWidget run;  // its ranking service answers the leaderboard with "{}", which the page logs
  ASSERT_NE(run.widget, 0u) << run.app.output();
  const std::string page_answered = "CONSOLE ERROR Failed to load leaderboard: ";
  ASSERT_TRUE(wait_until([&] { return output_has(run.app, page_answered); }, 20s));

  const auto by_shortcut = [] { run_output("xdotool key alt+space"); };
  const auto by_tray_click = [] { click_at(tray_icon_point(), 1); };
  const auto by_tray_menu = [] {
    click_at(tray_icon_point(), 3);
    std::this_thread::sleep_for(500ms);
    run_output("xdotool key Down Return");
  };
  struct Round {
    const char* show;
    std::function<void()> act;
    bool hidden_first;  // destroyed while hidden
  };
  const Round rounds[] = {{"Alt+Space", by_shortcut, false},
                          {"a tray click", by_tray_click, false},
                          {"the tray menu", by_tray_menu, false},
                          {"Alt+Space", by_shortcut, true}};
  unsigned long widget = run.widget;
  for (const Round& round : rounds) {
    SCOPED_TRACE(std::string("shown again by ") + round.show +
                 (round.hidden_first ? " after a destruction while hidden" : ""));
    if (round.hidden_first) {
      run_output("xdotool key alt+space");
      ASSERT_TRUE(wait_until([&] { return !window_is_viewable(widget); }, 5s));
    }
    const std::size_t answers_before = occurrences(run.app.output(), page_answered);
    ASSERT_TRUE(destroy_window(widget));
    ASSERT_TRUE(wait_until([] { return find_window_by_title("Uvo Rankings") == 0; }, 5s));
    std::this_thread::sleep_for(1s);  // GDK's handler used to end the program within 100 ms
    ASSERT_TRUE(run.app.running()) << run.app.output();

    // One show of any kind builds a new widget in its corner, focused, with a working page.
    round.act();
    const unsigned long rebuilt = wait_for_widget(10s);
    ASSERT_NE(rebuilt, 0u) << "no widget after the show";
    EXPECT_NE(rebuilt, widget);
    EXPECT_TRUE(wait_until([&] { return widget_in_corner(rebuilt); }, 5s));
    EXPECT_TRUE(wait_until([&] { return active_window() == rebuilt; }, 5s)) << "not focused";
    EXPECT_TRUE(wait_until(
        [&] { return occurrences(run.app.output(), page_answered) > answers_before; }, 20s))
        << "the new page's call was not answered";
    widget = rebuilt;
  }
  const char* folder = std::getenv("UVO_SCREENSHOT_DIR");
  run_output(
      "import -window root '" +
      (std::filesystem::path(folder ? folder : run.home.path().string()) / "widget-rebuilt.png")
          .string() +
      "'");
  // The shortcut and the tray still hide and show the rebuilt widget.
  run_output("xdotool key alt+space");
  EXPECT_TRUE(wait_until([&] { return !window_is_viewable(widget); }, 5s));
  click_at(tray_icon_point(), 1);
  EXPECT_TRUE(wait_until([&] { return window_is_viewable(widget); }, 5s));
  EXPECT_TRUE(run.app.running());
}

TEST(ShellGui, WithoutATrayOneWarningAndThePageConsoleJoinsStandardOutput) {
  TempHome home;
  RankingDouble service;  // its leaderboard reply "{}" makes the page log an error
  ChildProcess app({program()}, program_env(home, service), home.path() / "app.out",
                   home.path() / "app.err");
  const std::string warning =
      "[uvo_desktop::runtime][WARN] [tray] no system tray has shown the tray icon after 5 s";
  ASSERT_TRUE(wait_until([&] { return output_has(app, warning); }, 20s)) << app.output();
  EXPECT_TRUE(wait_until(
      [&] { return output_has(app, "CONSOLE ERROR Failed to load leaderboard: "); }, 20s))
      << app.output();
  std::this_thread::sleep_for(1s);
  const std::string out = app.output();
  EXPECT_EQ(out.find(warning), out.rfind(warning)) << "warned more than once";
  EXPECT_NE(out.find("=== Uvo Rankings Widget Starting ==="), std::string::npos);
  EXPECT_EQ(read_text(home.path() / "app.err").find("CONSOLE"), std::string::npos);
  // Without a tray the widget is still shown and Alt+Space still works.
  const unsigned long widget = wait_for_widget(10s);
  ASSERT_NE(widget, 0u);
  run_output("xdotool key alt+space");
  EXPECT_TRUE(wait_until([&] { return !window_is_viewable(widget); }, 5s));
}

// The "Max open files" soft and hard limits of a process, as /proc shows them.
std::pair<std::string, std::string> open_files_limits(pid_t pid) {
  const std::string line =
      run_output("grep 'Max open files' /proc/" + std::to_string(pid) + "/limits");
  std::istringstream words(line.substr(std::string("Max open files").size()));
  std::string soft, hard;
  words >> soft >> hard;
  return {soft, hard};
}

TEST(ShellGui, TheRankingsLinkStartsTheBrowserWithTheUsersEnvironmentAndLimit) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max <= 256) GTEST_SKIP() << "needs a hard limit of open files above 256";
  ASSERT_EQ(std::getenv("JSC_numberOfGCMarkers"), nullptr) << "set outside the test";
  TempHome home;
  RankingDouble service;
  service.reply_to("GET", "/api/leaderboard/weighted", {200, R"({"entries":[],"total_count":0})"});
  // A stand-in for the system's opener, first on PATH: it writes its address, its soft limit of
  // open files and its environment.
  const auto opened = home.path() / "opened.txt";
  const auto opener = home.write("bin/xdg-open",
                                 "#!/bin/sh\n{ printf 'arg=%s\\n' \"$1\"; printf 'soft=%s\\n' "
                                 "\"$(ulimit -Sn)\"; env; } > \"$0.tmp\" && mv \"$0.tmp\" '" +
                                     opened.string() + "'\n");
  ::chmod(opener.c_str(), 0755);
  auto env = program_env(home, service);
  const char* path = std::getenv("PATH");
  env["PATH"] = (home.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin");
  const auto wm = start_window_manager(home);
  // Started with a soft limit below the hard one, as many sessions start programs.
  ChildProcess app({"/bin/sh", "-c", "ulimit -Sn 256 && exec \"$0\"", program()}, env,
                   home.path() / "app.out");
  const unsigned long widget = wait_for_widget(30s);
  ASSERT_NE(widget, 0u) << app.output();

  // The program and its web engine's processes may hold as many files as the hard limit allows,
  // and the engine's processes get the program's collector setting.
  const auto [soft, hard] = open_files_limits(app.pid());
  EXPECT_EQ(soft, hard);
  bool engine_has_setting = false;
  std::istringstream children(run_output("pgrep -P " + std::to_string(app.pid())));
  for (std::string child; children >> child;) {
    engine_has_setting =
        engine_has_setting || run_output("tr '\\0' '\\n' < /proc/" + child + "/environ")
                                      .find("\nJSC_numberOfGCMarkers=1\n") != std::string::npos;
  }
  EXPECT_TRUE(engine_has_setting);

  // "View full rankings" at the foot of the widget, once the page has asked for the leaderboard.
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& request : service.requests()) {
          if (request.target.starts_with("/api/leaderboard/weighted")) return true;
        }
        return false;
      },
      20s));
  std::this_thread::sleep_for(1s);
  const auto geometry = window_geometry(widget);
  ASSERT_TRUE(geometry);
  click_at({geometry->x + geometry->width / 2, geometry->y + geometry->height - 26}, 1);
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(opened); }, 10s)) << app.output();

  const std::string record = read_text(opened);
  EXPECT_NE(record.find("arg=" + service.base() + "/site\n"), std::string::npos) << record;
  EXPECT_NE(record.find("soft=256\n"), std::string::npos) << record;
  EXPECT_NE(record.find("\nHOME=" + home.path().string() + "\n"), std::string::npos) << record;
  EXPECT_EQ(record.find("JSC_numberOfGCMarkers"), std::string::npos) << record;
}

// Runs on an X server whose screen can change its size (with-xvfb.sh --nested).
TEST(ShellGuiScreen, AShownWidgetGoesBackIntoItsCornerWhenTheScreenOrItsWorkAreaChanges) {
  ShownWidget run;
  const unsigned long widget = run.widget;
  ASSERT_NE(widget, 0u) << run.app.output();
  ASSERT_TRUE(wait_until([&] { return widget_in_corner(widget); }, 5s));
  const WindowGeometry large = screen_geometry();
  const auto shown_in_corner = [&] {
    return wait_until([&] { return window_is_viewable(widget) && widget_in_corner(widget); }, 5s);
  };
  const auto where = [&] {
    const auto placed = window_geometry(widget);
    return placed ? std::to_string(placed->x) + "," + std::to_string(placed->y) : "nowhere";
  };

  // A laptop leaves its large monitor, and comes back to it.
  ASSERT_TRUE(set_screen_size(1280, 720)) << "this X server cannot change its screen size";
  EXPECT_TRUE(shown_in_corner()) << "left at " << where() << " on a 1280x720 screen";
  ASSERT_TRUE(set_screen_size(large.width, large.height));
  EXPECT_TRUE(shown_in_corner()) << "left at " << where() << " on the large screen again";

  // The bottom tray grows, and the work area with it.
  write_window_manager_config(run.home, 2 * kTrayHeight);
  run_output("jwm -restart");
  EXPECT_TRUE(wait_until(
      [&] {
        const auto area = work_area();
        return area && area->y + area->height == large.height - 2 * kTrayHeight;
      },
      10s));
  EXPECT_TRUE(shown_in_corner()) << "left at " << where() << " above the taller tray";

  // A change while hidden shows nothing; the next show places the widget.
  run_output("xdotool key alt+space");
  ASSERT_TRUE(wait_until([&] { return !window_is_viewable(widget); }, 5s));
  ASSERT_TRUE(set_screen_size(1280, 720));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(window_is_viewable(widget));
  run_output("xdotool key alt+space");
  EXPECT_TRUE(shown_in_corner()) << "shown at " << where() << " on the small screen";
}

}  // namespace
}  // namespace uvo::test
