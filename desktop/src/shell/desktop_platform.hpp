// The desktop as the page commands see it, on the runtime: widget window, launch at login, log
// folder, helper programs and process exit.
#pragma once

#include <memory>

#include "runtime/app.hpp"
#include "shell/core/shell_platform.hpp"
#include "shell/overlay_window.hpp"

namespace uvo::shell {

class AppShellPlatform : public ShellPlatform {
 public:
  // `app` must outlive the platform (both live until the process ends).
  AppShellPlatform(runtime::App& app, std::shared_ptr<AppState> state)
      : app_(app), state_(std::move(state)), overlay_(app) {}

  AppState& app_state() override { return *state_; }
  OverlayDesktop& overlay() override { return overlay_; }
  void exit_process(int code) override;
  Result<bool> autostart_is_enabled() override;
  MaybeError autostart_enable() override;
  MaybeError autostart_disable() override;
  Result<std::filesystem::path> log_dir() override;
  MaybeError reload_overlay() override;
  bool open_overlay_devtools() override;
  MaybeError start_program(const std::vector<std::string>& argv,
                           const std::string& log_tag) override;

 private:
  runtime::App& app_;
  std::shared_ptr<AppState> state_;
  AppOverlayDesktop overlay_;
};

}  // namespace uvo::shell
