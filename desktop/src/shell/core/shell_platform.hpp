// What the shell's commands need from the desktop, beyond the engines: the widget window,
// launch at login, the log folder and the process itself. The program supplies the GTK
// implementation; tests supply fakes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/core/app_state.hpp"
#include "shell/core/overlay_ops.hpp"

namespace uvo {

class ShellPlatform {
 public:
  virtual ~ShellPlatform() = default;

  virtual AppState& app_state() = 0;
  virtual OverlayDesktop& overlay() = 0;

  // Ends the process with `code` at once (fakes may return).
  virtual void exit_process(int code) = 0;

  virtual Result<bool> autostart_is_enabled() = 0;
  virtual MaybeError autostart_enable() = 0;
  virtual MaybeError autostart_disable() = 0;

  virtual Result<std::filesystem::path> log_dir() = 0;

  // Evaluates "location.reload()" in the widget; success when there is no widget window.
  virtual MaybeError reload_overlay() = 0;
  // Opens the web inspector of the widget; false when there is no widget window.
  virtual bool open_overlay_devtools() = 0;

  // Starts a helper program without a shell and without waiting for it.
  virtual MaybeError start_program(const std::vector<std::string>& argv,
                                   const std::string& log_tag) = 0;
};

}  // namespace uvo
