/*
 * Ends the process at once, after flushing standard output and standard error.
 */
#include <unistd.h>

#include <cstdio>

#include "runtime/app.hpp"

namespace uvo::runtime {

void App::exit(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace uvo::runtime
