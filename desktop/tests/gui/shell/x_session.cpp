/*
 * Implements the test helpers: shell commands read through popen, polling with a deadline,
 * whole-file reads, a spawned child with a merged environment and redirected output, and X
 * queries. Some queries parse the text printed by xdotool, xwininfo, xprop and xrandr; others talk
 * to the server through Xlib on a short-lived display connection. In ChildProcess, running(),
 * wait_exit() and kill_now() share status_: once the child is reaped, the status is kept there and
 * running() stops calling waitpid.
 */
#include "x_session.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX requires this declaration; the constructor copies the parent's environment from it.
extern char** environ;

namespace uvo::test {

// Reads the pipe in 4 KB chunks until end of file, so output of any length is kept; the command's
// trailing newline stays in the result, and numeric callers such as std::stoul skip it. The exit
// status from pclose is not looked at.
std::string run_output(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  std::size_t length;
  while ((length = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, length);
  pclose(pipe);
  return output;
}

// The condition is tested before the deadline, so it runs at least once even with a zero timeout:
// wait_exit(0s) checks the child exactly once.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A file that cannot be opened leaves the stream failed, so both iterators are at the end and the
// result is "".
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ChildProcess::ChildProcess(std::vector<std::string> argv,
                           const std::map<std::string, std::string>& extra_env,
                           const std::filesystem::path& output_file,
                           const std::filesystem::path& error_file)
    : output_file_(output_file) {
  // Starts from the parent's whole environment, keyed by name, and drops entries without '=';
  // extra_env then overrides by key, so a test's HOME replaces the caller's.
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [key, value] : extra_env) env[key] = value;
  std::vector<std::string> env_texts;
  for (const auto& [key, value] : env) env_texts.push_back(key + "=" + value);
  std::vector<char*> envp;
  // envp and args point into env_texts and argv (the by-value copy), so those vectors must outlive
  // posix_spawnp; being locals of this constructor, they do.
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens the output file itself and truncates it, so output() shows only this run even
  // when a path is reused.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (error_file.empty()) {
    // Standard error is duplicated onto the already redirected standard output, so both streams
    // are interleaved in one file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // posix_spawnp searches PATH, so a bare program name such as "uvo-desktop" is found.
  const int error = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() {
  if (running()) kill_now();
}

// Non-blocking reap; a death by signal is stored as 128 plus the signal, as shells report it, e.g.
// 137 for SIGKILL (9).
bool ChildProcess::running() {
  if (status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

// status_ stays nullopt when the child outlives the timeout, so a comparison with 0 then fails.
std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  wait_until([this] { return !running(); }, timeout);
  return status_;
}

// Blocks until the child is reaped, then records 137 without decoding the wait status.
void ChildProcess::kill_now() {
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  status_ = 128 + SIGKILL;
}

// The title is placed inside a single-quoted, anchored pattern for xdotool; head keeps the first
// id, and stoul reads its decimal digits.
unsigned long find_window_by_title(const std::string& title) {
  const std::string out =
      run_output("xdotool search --name '^" + title + "$' 2>/dev/null | head -n1");
  return out.empty() ? 0 : std::stoul(out);
}

bool window_is_viewable(unsigned long window) {
  return run_output("xwininfo -id " + std::to_string(window) + " 2>/dev/null")
             .find("Map State: IsViewable") != std::string::npos;
}

// Each label's integer is read with atoi right after its first occurrence; if any of the four
// labels is missing, there is no geometry.
std::optional<WindowGeometry> window_geometry(unsigned long window) {
  const std::string out = run_output("xwininfo -id " + std::to_string(window) + " 2>/dev/null");
  WindowGeometry g;
  const auto read = [&](const char* label, int& value) {
    const auto at = out.find(label);
    if (at == std::string::npos) return false;
    value = std::atoi(out.c_str() + at + std::char_traits<char>::length(label));
    return true;
  };
  if (!read("Absolute upper-left X:", g.x) || !read("Absolute upper-left Y:", g.y) ||
      !read("Width:", g.width) || !read("Height:", g.height)) {
    return std::nullopt;
  }
  return g;
}

std::string window_property(unsigned long window, const std::string& property) {
  return run_output("xprop -id " + std::to_string(window) + " " + property + " 2>/dev/null");
}

// Opens its own display connection on each call; XSync makes sure the request reaches the server
// before the connection is closed.
bool send_close_request(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

bool destroy_window(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XDestroyWindow(display, window);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

unsigned long active_window() {
  const std::string out = run_output("xdotool getactivewindow 2>/dev/null");
  return out.empty() ? 0 : std::stoul(out);
}

// xprop prints the four values of every desktop after '='; sscanf takes the first four, which are
// x, y, width and height.
std::optional<WindowGeometry> work_area() {
  const std::string out = run_output("xprop -root _NET_WORKAREA 2>/dev/null");
  const auto equals = out.find('=');
  if (equals == std::string::npos) return std::nullopt;
  WindowGeometry g;
  if (std::sscanf(out.c_str() + equals + 1, " %d, %d, %d, %d", &g.x, &g.y, &g.width, &g.height) !=
      4) {
    return std::nullopt;
  }
  return g;
}

// xdotool prints the width and height separated by white space; on failure, both stay 0.
WindowGeometry screen_geometry() {
  WindowGeometry g;
  std::istringstream in(run_output("xdotool getdisplaygeometry"));
  in >> g.width >> g.height;
  return g;
}

// For 1024x768 the mode is named "1024x768" and added to the first connected output. The steps are
// joined by ';', so addmode and --output still run when newmode fails because the mode already
// exists. Success is judged by reading the screen size back.
bool set_screen_size(int width, int height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string output = run_output("xrandr 2>/dev/null | awk '/ connected/ {print $1; exit}'");
  if (output.empty()) return false;
  const std::string name = output.substr(0, output.find('\n'));
  const std::string w = std::to_string(width);
  const std::string h = std::to_string(height);
  // Only the size of a mode matters here; the timings are any that RandR accepts.
  run_output("xrandr --newmode " + size + " 60 " + w + " " + w + " " + w + " " + w + " " + h + " " +
             h + " " + h + " " + h + " 2>/dev/null; xrandr --addmode " + name + " " + size +
             " 2>/dev/null; xrandr --output " + name + " --mode " + size + " 2>/dev/null");
  const WindowGeometry now = screen_geometry();
  return now.width == width && now.height == height;
}

std::vector<std::string> region_contents(const WindowGeometry& region,
                                         std::chrono::milliseconds duration,
                                         const std::function<void()>& act) {
  std::vector<std::string> contents;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return contents;
  const auto capture = [&] {
    // Grabs the region from the root window, so it captures whatever is on screen there, from any
    // client.
    XImage* image = XGetImage(display, DefaultRootWindow(display), region.x, region.y, region.width,
                              region.height, AllPlanes, ZPixmap);
    if (!image) return;
    std::string pixels(image->data,
                       static_cast<std::size_t>(image->bytes_per_line) * image->height);
    XDestroyImage(image);
    // Equal consecutive frames are dropped, so the vector holds only the changes.
    if (contents.empty() || contents.back() != pixels) contents.push_back(std::move(pixels));
  };
  capture();
  const auto started = std::chrono::steady_clock::now();
  std::thread actor(act);
  // The schedule advances from a fixed start, so one slow capture does not push back later ones;
  // when captures take longer than 2 ms, sleep_until returns at once. join waits for act even if
  // it runs past duration.
  for (auto next = started; std::chrono::steady_clock::now() - started < duration;) {
    capture();
    next += std::chrono::milliseconds(2);
    std::this_thread::sleep_until(next);
  }
  actor.join();
  XCloseDisplay(display);
  return contents;
}

ForeignAltSpaceGrab::ForeignAltSpaceGrab() : display_(XOpenDisplay(nullptr)) {
  auto* display = static_cast<Display*>(display_);
  if (!display) return;
  const KeyCode space = XKeysymToKeycode(display, XK_space);
  // X matches a grab against the exact modifier state, so Alt+Space is grabbed four times: plain,
  // with Caps Lock, with Mod2 and with both.
  for (unsigned int locks :
       {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
    XGrabKey(display, space, Mod1Mask | locks, DefaultRootWindow(display), True, GrabModeAsync,
             GrabModeAsync);
  }
  // Flushes the grabs before the constructor returns. The connection stays open because the grabs
  // last only while this client is connected.
  XSync(display, False);
}

ForeignAltSpaceGrab::~ForeignAltSpaceGrab() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace uvo::test
