#include "shell/core/process_launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/descriptor_limit.hpp"
#include "common/log.hpp"
#include "common/program_environment.hpp"

namespace uvo {
namespace {

// How SIGPIPE was inherited, once ignore_broken_pipes() changed it.
enum class InheritedPipeSignal { unchanged, by_default, ignored };
std::atomic<InheritedPipeSignal> inherited_pipe_signal{InheritedPipeSignal::unchanged};

std::string os_error_text(int error) {
  return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

// The paths execvp would try for `program`, in its order.
std::vector<std::string> program_paths(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* search = std::getenv("PATH");
  const std::string_view folders = search ? search : "/bin:/usr/bin";
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string_view folder = folders.substr(start, end - start);
    // An empty entry stands for the current folder.
    paths.push_back(folder.empty() ? program : std::string(folder) + "/" + program);
    if (end == folders.size()) break;
    start = end + 1;
  }
  return paths;
}

// In the child between fork and exec: system calls only (no allocation, no locks). Tries each
// path as execvp would; when none runs, writes the error execvp would give to `report`.
[[noreturn]] void exec_in_child(const std::vector<char*>& paths, char* const* args,
                                char* const* environment, const struct rlimit* limit, int report) {
  if (limit) ::setrlimit(RLIMIT_NOFILE, limit);
  if (inherited_pipe_signal.load(std::memory_order_relaxed) == InheritedPipeSignal::by_default) {
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &by_default, nullptr);
  }
  int error = ENOENT;
  bool denied = false;
  for (char* path : paths) {
    ::execve(path, args, environment);
    if (errno == EACCES) {
      denied = true;
    } else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV &&
               errno != ETIMEDOUT) {
      error = errno;
      break;
    }
  }
  if (error == ENOENT && denied) error = EACCES;
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

MaybeError start_detached(const std::vector<std::string>& argv, const std::string& log_tag) {
  if (argv.empty()) return "no program given";
  // Everything the child needs is made before the fork: a child of a program with threads may
  // only make system calls until it runs the new program.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> paths = program_paths(argv[0]);
  std::vector<char*> path_pointers;
  for (std::string& path : paths) path_pointers.push_back(path.data());
  const std::vector<char*> environment = environment_for_started_programs();
  // The program gets the descriptor limit it would have had without this one.
  struct rlimit child_limit {};
  const std::optional<rlim_t> limit_at_start = descriptor_limit_at_start();
  const bool restore_limit = limit_at_start && ::getrlimit(RLIMIT_NOFILE, &child_limit) == 0;
  if (restore_limit) child_limit.rlim_cur = *limit_at_start;

  // The child reports a failed start through this pipe; a started program closes it unseen.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return os_error_text(errno);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    exec_in_child(path_pointers, args.data(), environment.data(),
                  restore_limit ? &child_limit : nullptr, report[1]);
  }
  const int fork_error = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return os_error_text(fork_error);
  }
  int start_error = 0;
  ssize_t got = 0;
  while ((got = ::read(report[0], &start_error, sizeof start_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof start_error)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return os_error_text(start_error);
  }

  // Reap the child whenever it ends, so no zombie is left behind; nobody waits for it here.
  std::thread([pid, program = argv[0], log_tag] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      log::warn(log::kAppTarget,
                log_tag + program + " exited with status " + std::to_string(WEXITSTATUS(status)));
    }
  }).detach();
  return std::nullopt;
}

void ignore_broken_pipes() {
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGPIPE, &ignore, &before) != 0) return;
  inherited_pipe_signal =
      before.sa_handler == SIG_IGN ? InheritedPipeSignal::ignored : InheritedPipeSignal::by_default;
}

}  // namespace uvo
