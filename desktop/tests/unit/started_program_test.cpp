// What a program started for the user (the browser, the file manager) inherits: the environment
// and the limit of open files it would have had without this program's own settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>

#include "common/descriptor_limit.hpp"
#include "common/log.hpp"
#include "common/program_environment.hpp"
#include "common/read_file.hpp"
#include "shell/core/process_launch.hpp"
#include "support/descriptors.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace uvo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class StartedProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writes its first argument, its soft limit of open files and its environment.
    const std::string script =
        "#!/bin/sh\n{ printf 'arg=%s\\n' \"$1\"; printf 'soft=%s\\n' "
        "\"$(ulimit -Sn)\"; grep SigIgn /proc/$$/status; env; } > \"$0.tmp\" && mv \"$0.tmp\" '" +
        record_.string() + "'\n";
    chmod(home_.write("bin/recorder", script).c_str(), 0755);
    chmod(home_.write("bin/not-executable", "#!/bin/sh\n").c_str(), 0644);
    chmod(home_.write("later/not-executable", script).c_str(), 0755);
  }

  // What the recorder wrote once `argv` started it, or "" when it never ran.
  std::string start_and_record(const std::vector<std::string>& argv) {
    std::filesystem::remove(record_);
    const MaybeError error = start_detached(argv, "[test] ");
    EXPECT_FALSE(error) << *error;
    for (int i = 0; i < 200 && !std::filesystem::exists(record_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return read_whole_file(record_).value_or("");
  }

  test::TempHome home_;
  std::filesystem::path record_ = home_.path() / "started.txt";
  std::filesystem::path bin_ = home_.path() / "bin";
};

TEST_F(StartedProgram, GetsTheEnvironmentAndLimitItWouldHaveHadWithoutThisProgram) {
  rlimit hard{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &hard), 0);
  ASSERT_GT(hard.rlim_max, 200u) << "the test needs a hard limit above 200";
  const test::FileLimit started_with(200);
  raise_descriptor_limit();
  rlimit raised{};
  getrlimit(RLIMIT_NOFILE, &raised);
  EXPECT_EQ(raised.rlim_cur, hard.rlim_max);

  const test::ScopedEnv users_choice("UVO_T_USER_TUNING", "4");
  const test::ScopedEnv own_setting("UVO_T_OWN_TUNING", std::nullopt);
  set_for_own_processes("UVO_T_USER_TUNING", "1");
  set_for_own_processes("UVO_T_OWN_TUNING", "1");
  // This process, and the helpers its libraries start with the inherited environment, see both.
  EXPECT_STREQ(std::getenv("UVO_T_USER_TUNING"), "4");
  EXPECT_STREQ(std::getenv("UVO_T_OWN_TUNING"), "1");

  const std::string record = start_and_record({(bin_ / "recorder").string(), "a b"});
  EXPECT_THAT(record, HasSubstr("arg=a b\n"));
  EXPECT_THAT(record, HasSubstr("soft=200\n"));
  EXPECT_THAT(record, HasSubstr("\nUVO_T_USER_TUNING=4\n"));
  EXPECT_THAT(record, HasSubstr("\nHOME=" + home_.path().string() + "\n"));
  EXPECT_THAT(record, Not(HasSubstr("UVO_T_OWN_TUNING")));
}

// SIGPIPE, ignored by this program, goes back to how the program got it; an ignored one stays so.
TEST_F(StartedProgram, GetsThePipeSignalAsThisProgramInheritedIt) {
  // The mask of ignored signals the recorder reported; SIGPIPE is signal 13.
  const auto pipe_ignored = [](const std::string& record) {
    const auto at = record.find("SigIgn:");
    if (at == std::string::npos) return std::optional<bool>{};
    const unsigned long long mask = std::stoull(record.substr(at + 7), nullptr, 16);
    return std::optional<bool>{((mask >> (SIGPIPE - 1)) & 1) != 0};
  };
  for (const bool ignored_at_start : {false, true}) {
    SCOPED_TRACE(ignored_at_start ? "ignored at start" : "default at start");
    std::signal(SIGPIPE, ignored_at_start ? SIG_IGN : SIG_DFL);
    ignore_broken_pipes();
    const std::string record = start_and_record({(bin_ / "recorder").string()});
    EXPECT_EQ(pipe_ignored(record), ignored_at_start) << record;
  }
  std::signal(SIGPIPE, SIG_DFL);
}

TEST_F(StartedProgram, IsLookedUpInPathAndAFailedStartGivesTheSystemsReason) {
  const char* system_path = std::getenv("PATH");
  const test::ScopedEnv path("PATH", bin_.string() + ":" + (home_.path() / "later").string() + ":" +
                                         (system_path ? system_path : "/usr/bin:/bin"));
  // Found in PATH.
  EXPECT_THAT(start_and_record({"recorder", "x"}), HasSubstr("arg=x\n"));
  // A file that cannot be run is stepped over for a later folder, as a shell does.
  EXPECT_THAT(start_and_record({"not-executable", "y"}), HasSubstr("arg=y\n"));

  struct Case {
    std::string program;
    std::string error;
  } cases[] = {
      {"uvo-no-such-program", "No such file or directory (os error 2)"},
      {(bin_ / "not-executable").string(), "Permission denied (os error 13)"},
      {(home_.path() / "missing" / "program").string(), "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    const MaybeError error = start_detached({c.program}, "[test] ");
    EXPECT_EQ(error.value_or("started"), c.error) << c.program;
  }
  const test::ScopedEnv only_unrunnable("PATH", bin_.string());
  EXPECT_EQ(start_detached({"not-executable"}, "[test] ").value_or("started"),
            "Permission denied (os error 13)");
}

// Runs raise_descriptor_limit in a child whose limits are `soft` and `hard`; what it logged.
std::string logged_when_raising(rlim_t soft, rlim_t hard) {
  char output_template[] = "/tmp/uvo-limit-test.XXXXXX";
  const int output = mkstemp(output_template);
  const pid_t child = fork();
  if (child == 0) {
    const rlimit limit{soft, hard};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    dup2(output, STDOUT_FILENO);
    log::reset_for_tests();
    raise_descriptor_limit();
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    std::fflush(stdout);
    _exit(now.rlim_cur == hard ? 0 : 3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << soft << "/" << hard;
  std::string text(4096, '\0');
  text.resize(
      static_cast<std::size_t>(std::max<ssize_t>(pread(output, text.data(), text.size(), 0), 0)));
  close(output);
  unlink(output_template);
  return text;
}

TEST(DescriptorLimit, IsRaisedToTheHardLimitAndOneLineSaysWhenThatIsTooLow) {
  const rlim_t needed = kDescriptorsNeeded;
  struct Case {
    rlim_t soft, hard;
    bool warned;
  } cases[] = {
      {20, 4 * needed, false},
      {needed, needed, false},
      {20, needed - 1, true},
      {20, 20, true},
  };
  for (const Case& c : cases) {
    const std::string logged = logged_when_raising(c.soft, c.hard);
    const std::string line = "[uvo_desktop][ERROR] [limits] the limit of open files is " +
                             std::to_string(c.hard) + " and cannot be raised";
    if (c.warned) {
      EXPECT_THAT(logged, HasSubstr(line)) << c.soft << "/" << c.hard;
      EXPECT_EQ(logged.find('\n'), logged.size() - 1) << logged;
    } else {
      EXPECT_EQ(logged, "") << c.soft << "/" << c.hard;
    }
  }
}

}  // namespace
}  // namespace uvo
