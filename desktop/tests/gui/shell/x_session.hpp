// Helpers for driving the real program on an X server in tests: child processes with their own
// environment and output files, X queries through the standard X utilities, and waiting.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace uvo::test {

// Runs a command line through /bin/sh and returns its standard output ("" on failure).
std::string run_output(const std::string& command);

// Polls `condition` every 50 ms until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

std::string read_text(const std::filesystem::path& file);

// A child process with standard output and error in files. Killed (SIGKILL) when destroyed
// and still running.
class ChildProcess {
 public:
  // Standard error goes to `error_file`, or with standard output when none is given.
  ChildProcess(std::vector<std::string> argv, const std::map<std::string, std::string>& extra_env,
               const std::filesystem::path& output_file,
               const std::filesystem::path& error_file = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string output() const { return read_text(output_file_); }
  bool running();
  // The exit status once the process has ended within `timeout`; nullopt otherwise.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  void kill_now();

 private:
  pid_t pid_ = -1;
  std::filesystem::path output_file_;
  std::optional<int> status_;
};

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The first window whose title is exactly `title` (any map state), or 0.
unsigned long find_window_by_title(const std::string& title);
bool window_is_viewable(unsigned long window);
std::optional<WindowGeometry> window_geometry(
    unsigned long window);  // outer position, root coordinates
std::string window_property(unsigned long window, const std::string& property);
// Asks the window to close as a window manager does (Alt+F4, a close button): a WM_PROTOCOLS
// client message with WM_DELETE_WINDOW. False when the display cannot be opened.
bool send_close_request(unsigned long window);
// Destroys the window from another X client, as a program that kills windows does
// (XDestroyWindow). False when the display cannot be opened.
bool destroy_window(unsigned long window);
// The window the window manager names active (_NET_ACTIVE_WINDOW), or 0.
unsigned long active_window();
// The root window's _NET_WORKAREA for the first desktop, if a window manager set it.
std::optional<WindowGeometry> work_area();
WindowGeometry screen_geometry();
// Switches the screen to `width` x `height` through RandR, adding the mode when the server lacks
// it, as a laptop leaving a larger monitor does. False when the screen keeps its size.
bool set_screen_size(int width, int height);

// What a region of the screen shows while `act` runs and until `duration` has passed since it
// started, looked at every 2 ms: the region's pixels as they were before `act`, then each new
// content in order.
std::vector<std::string> region_contents(const WindowGeometry& region,
                                         std::chrono::milliseconds duration,
                                         const std::function<void()>& act);

// Another X client that holds Alt+Space (with every Caps/Num Lock variant) while it lives.
class ForeignAltSpaceGrab {
 public:
  ForeignAltSpaceGrab();
  ~ForeignAltSpaceGrab();
  ForeignAltSpaceGrab(const ForeignAltSpaceGrab&) = delete;
  ForeignAltSpaceGrab& operator=(const ForeignAltSpaceGrab&) = delete;
  bool ok() const { return display_ != nullptr; }

 private:
  void* display_;  // Display*, kept out of this header so X11's macros stay out of the tests
};

}  // namespace uvo::test
