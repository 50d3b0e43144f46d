/*
 * Stores each builder call in options_ and returns the builder so calls chain, and a later call of
 * the same setter replaces the earlier value. build moves the context, the managed states and the
 * options into open_platform_app, so the builder is spent afterwards.
 */
#include "runtime/app.hpp"

#include <unistd.h>

#include <cstdio>

#include "runtime/platform_app.hpp"

namespace uvo::runtime {

void App::exit(int code) {
  // _exit skips stdio's own flushing, so buffered output is flushed here first.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  options_.setup = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::plugin(AutostartPlugin settings) {
  options_.autostart = std::move(settings);
  return *this;
}
AppBuilder& AppBuilder::plugin(LogPlugin settings) {
  options_.log = settings;
  return *this;
}
AppBuilder& AppBuilder::plugin(GlobalShortcutPlugin settings) {
  options_.shortcut = std::move(settings);
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  options_.invoke_handler = std::move(handler);
  return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(AppContext context) {
  return open_platform_app(std::make_shared<const AppContext>(std::move(context)),
                           std::move(states_), std::move(options_));
}

}  // namespace uvo::runtime
