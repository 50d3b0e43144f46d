// How long the ".env" loader takes for a file of many pairs, the way start-up meets it: a fresh
// process with an ordinary inherited environment loads a file of N pairs "K000000=1", … once.
//
//   env_bench --pairs N [--runs R]
//
// Prints the seconds of each load (one fresh process per run) and checks that the last pair was
// set.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/core/env_file.hpp"

extern char** environ;

namespace {

int load_once(const std::filesystem::path& file, long pairs) {
  const auto start = std::chrono::steady_clock::now();
  uvo::load_env_file_from({file});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char last[32];
  std::snprintf(last, sizeof last, "K%06ld", pairs - 1);
  if (pairs > 0 && std::getenv(last) == nullptr) {
    std::fprintf(stderr, "env_bench: %s was not set\n", last);
    return 1;
  }
  std::printf("pairs=%ld load_env_file %.3f s\n", pairs, seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  long pairs = -1;
  int runs = 1;
  std::string file_arg;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--pairs") == 0) pairs = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--load") == 0) file_arg = argv[i + 1];  // the child's part
  }
  if (pairs < 0 || runs < 1) {
    std::fprintf(stderr, "usage: env_bench --pairs N [--runs R]\n");
    return 2;
  }
  if (!file_arg.empty()) return load_once(file_arg, pairs);

  char folder_template[] = "/tmp/uvo-env-bench.XXXXXX";
  if (!::mkdtemp(folder_template)) return 1;
  const std::filesystem::path file = std::filesystem::path(folder_template) / ".env";
  {
    std::ofstream out(file);
    char line[32];
    for (long i = 0; i < pairs; ++i) {
      std::snprintf(line, sizeof line, "K%06ld=1\n", i);
      out << line;
    }
  }
  int status = 0;
  const std::string pairs_text = std::to_string(pairs);
  for (int run = 0; run < runs && status == 0; ++run) {
    // A fresh process each time: the loader changes the environment it runs in.
    const char* child_argv[] = {argv[0],  "--pairs",    pairs_text.c_str(),
                                "--load", file.c_str(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, const_cast<char**>(child_argv),
                    environ) != 0) {
      status = 1;
      break;
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) status = 1;
  }
  std::filesystem::remove_all(folder_template);
  return status;
}
