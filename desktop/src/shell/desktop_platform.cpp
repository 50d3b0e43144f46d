/*
 * Serves the page commands' desktop requests by forwarding each one to the runtime application.
 * Requests that need the launch-at-login plugin report an error when it is not loaded. Requests on
 * the widget window look it up by label at the time of the call.
 */
#include "shell/desktop_platform.hpp"

#include "shell/core/process_launch.hpp"

namespace uvo::shell {
namespace {

// The error returned by all three autostart requests when the application has no autostart object.
constexpr const char* kNoAutostartPlugin = "the launch-at-login plugin is not loaded";

}  // namespace

void AppShellPlatform::exit_process(int code) {
  app_.exit(code);
}

Result<bool> AppShellPlatform::autostart_is_enabled() {
  runtime::Autostart* autostart = app_.autostart();
  // A missing plugin is reported as an error result rather than as `false`.
  if (!autostart) return Result<bool>::err(kNoAutostartPlugin);
  return autostart->is_enabled();
}

MaybeError AppShellPlatform::autostart_enable() {
  runtime::Autostart* autostart = app_.autostart();
  return autostart ? autostart->enable() : MaybeError(kNoAutostartPlugin);
}

MaybeError AppShellPlatform::autostart_disable() {
  runtime::Autostart* autostart = app_.autostart();
  return autostart ? autostart->disable() : MaybeError(kNoAutostartPlugin);
}

Result<std::filesystem::path> AppShellPlatform::log_dir() {
  return app_.log_dir();
}

MaybeError AppShellPlatform::reload_overlay() {
  auto window = app_.get_window(kOverlayLabel);
  // With no widget window there is nothing to reload, and that counts as success, not as an error.
  if (!window) return std::nullopt;
  return window->eval("location.reload()");
}

bool AppShellPlatform::open_overlay_devtools() {
  auto window = app_.get_window(kOverlayLabel);
  // Reports whether a window was found, because opening devtools itself gives no result.
  if (!window) return false;
  window->open_devtools();
  return true;
}

MaybeError AppShellPlatform::start_program(const std::vector<std::string>& argv,
                                           const std::string& log_tag) {
  // The program is started detached, with its output tagged by `log_tag`.
  return start_detached(argv, log_tag);
}

}  // namespace uvo::shell
