// The real program started more than once on one home folder: one instance runs, every other
// start says so and leaves without touching the first one's files or window.
#include <gtest/gtest.h>

#include <thread>

#include "support/ranking_double.hpp"
#include "support/temp_home.hpp"
#include "x_session.hpp"

namespace uvo::test {
namespace {

using namespace std::chrono_literals;

std::string program() {
  const char* path = std::getenv("UVO_DESKTOP_BIN");
  return path ? path : "uvo-desktop";
}

std::map<std::string, std::string> program_env(const TempHome& home, const RankingDouble& service) {
  return {{"RANKING_API_BASE", service.base()},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
          {"AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent"},
          {"NO_AT_BRIDGE", "1"},
          {"GDK_BACKEND", "x11"},
          {"HOME", home.path().string()}};
}

// The "user_hash" line of the ranking file (the sync changes only "last_synced").
std::string identity_of(const TempHome& home) {
  const std::string text = read_text(home.path() / ".quelmo" / "ranking.json");
  const auto start = text.find("\"user_hash\"");
  return start == std::string::npos ? "" : text.substr(start, text.find('\n', start) - start);
}

int widget_count() {
  return std::stoi(run_output("xdotool search --name '^Uvo Rankings$' 2>/dev/null | wc -l"));
}

TEST(SingleInstance, ASecondStartOnOneHomeSaysSoAndLeavesTheFirstAlone) {
  TempHome home;
  RankingDouble service;
  const auto env = program_env(home, service);
  const std::string line = "[uvo_desktop][INFO] Another instance is already running for " +
                           (home.path() / ".quelmo").string() + "; exiting\n";

  // Launch at login and a manual start at the same moment, on a fresh home.
  ChildProcess a({program()}, env, home.path() / "a.out");
  ChildProcess b({program()}, env, home.path() / "b.out");
  ASSERT_TRUE(wait_until([&] { return !a.running() || !b.running(); }, 30s));
  ChildProcess& left = a.running() ? b : a;
  ChildProcess& running = a.running() ? a : b;
  EXPECT_EQ(left.wait_exit(0s), 0);
  EXPECT_NE(left.output().find(line), std::string::npos) << left.output();

  ASSERT_TRUE(wait_until(
      [&] { return running.output().find("[stats-watcher] started") != std::string::npos; }, 30s))
      << running.output();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(widget_count(), 1);
  const std::string identity = identity_of(home);
  EXPECT_NE(identity, "");

  // A later start while the first runs: the same.
  ChildProcess c({program()}, env, home.path() / "c.out");
  EXPECT_EQ(c.wait_exit(30s), 0) << c.output();
  EXPECT_NE(c.output().find(line), std::string::npos) << c.output();
  EXPECT_TRUE(running.running());
  EXPECT_EQ(widget_count(), 1);

  // However the first one ended, the next start runs, with the identity made once.
  running.kill_now();
  ChildProcess d({program()}, env, home.path() / "d.out");
  EXPECT_TRUE(wait_until(
      [&] { return d.output().find("[stats-watcher] started") != std::string::npos; }, 30s))
      << d.output();
  EXPECT_EQ(identity_of(home), identity);
  EXPECT_EQ(d.output().find("Created new identity"), std::string::npos) << d.output();
}

}  // namespace
}  // namespace uvo::test
