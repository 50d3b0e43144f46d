#include "shell/core/process_launch.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <system_error>
#include <thread>

#include "common/log.hpp"

extern char** environ;

namespace uvo {

MaybeError start_detached(const std::vector<std::string>& argv, const std::string& log_tag) {
  if (argv.empty()) return "no program given";
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int error = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (error != 0)
    return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";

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

}  // namespace uvo
