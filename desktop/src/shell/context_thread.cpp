/*
 * Builds the application context on a joined helper thread that is given an 8 MiB stack. The
 * thread writes the context into an optional owned by the caller, which moves it out after the
 * join. Any failure ends the process instead of returning.
 */
#include "shell/context_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

namespace uvo::shell {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

void* build_context(void* slot) {
  // An exception cannot cross the pthread start routine, so it is reported here and the process
  // exits with status 101.
  try {
    *static_cast<std::optional<runtime::AppContext>*>(slot) = runtime::build_app_context();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                 error.what());
    std::exit(101);
  } catch (...) {
    std::fprintf(stderr, "the generated application context failed during its creation\n");
    std::exit(101);
  }
  return nullptr;
}

[[noreturn]] void fatal(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::abort();
}

}  // namespace

runtime::AppContext build_app_context_on_large_stack() {
  std::optional<runtime::AppContext> context;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) fatal("unable to create thread with 8MiB stack");
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attributes, kContextStackBytes) == 0 &&
                       pthread_create(&thread, &attributes, build_context, &context) == 0;
  // The attributes are released whether or not the thread was created.
  pthread_attr_destroy(&attributes);
  if (!started) fatal("unable to create thread with 8MiB stack");
  // After the join, the thread has either filled the optional or ended the process, so the
  // optional holds a value when it is dereferenced below.
  pthread_join(thread, nullptr);
  return std::move(*context);
}

}  // namespace uvo::shell
