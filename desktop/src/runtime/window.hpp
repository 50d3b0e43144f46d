// Web-view windows: a top-level window holding one web view that shows a page of the embedded
// assets under the application's own scheme.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/geometry.hpp"
#include "runtime/result.hpp"

namespace uvo::runtime {

struct WindowSettings {
  std::string label;  // unique among the application's windows
  std::string page;   // path inside the embedded assets, e.g. "overlay.html"
  std::string title;
  bool skip_taskbar = false;  // no taskbar or pager entry
  bool shadow = true;         // window-manager shadow of an undecorated window
  bool visible = true;        // shown at creation
  // RGBA window and a transparent web-view background. Pages are drawn without accelerated
  // compositing, and WebKit then lays each repaint over the pixels it had: whatever a page
  // repaints must be opaque, or the old content shows through it.
  bool transparent = false;
  bool decorations = true;  // title bar and borders
  bool always_on_top = false;
  Size inner_size{800, 600};  // logical pixels
  bool resizable = true;
  // When set, a close request from the window manager (its close button, Alt+F4) leaves the
  // window as it is and runs this instead, on the main thread.
  std::function<void()> on_close_request;
  // When set, runs on the main thread after the window was destroyed (the program never does
  // that itself; another client or the window manager may) and its label became free again.
  std::function<void()> on_destroyed;
};

// A handle to one window. Every member may be called from any thread: off the main thread the
// call is carried out on the main thread and waited for, so never call one from a thread while
// the main thread may be waiting for a lock that thread holds. After the window is gone every
// operation fails with "window `{label}` has been closed".
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual MaybeError show() = 0;
  virtual MaybeError hide() = 0;
  virtual MaybeError set_focus() = 0;
  virtual MaybeError set_position(Position position) = 0;  // outer top-left corner
  virtual MaybeError set_size(Size inner_size) = 0;
  // Starts a window-manager move under the pointer, as a press on a title bar would.
  virtual MaybeError start_dragging() = 0;
  // Asks the window manager to keep the window above all others (or no longer).
  virtual MaybeError set_always_on_top(bool on_top) = 0;
  // With false, asks the window manager to draw no frame (title bar, borders, buttons), so the
  // page covers the whole window; fails when the window still asks for one afterwards.
  virtual MaybeError set_decorations(bool decorated) = 0;

  virtual Result<bool> is_visible() = 0;
  // The monitor that holds most of the window; nullopt when it is on none.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<Position> outer_position() = 0;
  // The top-left corner of the client area, inside any frame the window manager adds.
  virtual Result<Position> inner_position() = 0;
  virtual Result<Size> outer_size() = 0;  // with any frame the window manager adds
  virtual Result<Size> inner_size() = 0;
  // The X11 window id (XID) of the top-level window; fails when the window is not realized on
  // an X11 display (for example under a Wayland backend).
  virtual Result<unsigned long> x11_window() = 0;

  // Opens the web inspector of the web view. Reports no failure.
  virtual void open_devtools() = 0;
  // Runs `script` in the page's main world; the result is not waited for. Fails when the window
  // is gone.
  virtual MaybeError eval(std::string script) = 0;
};

}  // namespace uvo::runtime
