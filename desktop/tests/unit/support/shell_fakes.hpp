// Display-free stand-ins for the desktop side of the shell: a widget window that records its
// steps, a tray item, an event sink, a platform and a task queue.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/event_sink.hpp"
#include "shell/core/shell_platform.hpp"

namespace uvo::test {

// Records "emit {name} {payload}" lines, in order, from any thread.
class RecordingSink : public EventSink {
 public:
  explicit RecordingSink(std::vector<std::string>* log = nullptr) : log_(log ? log : &own_) {}
  void emit(std::string_view name, std::string payload) override {
    std::lock_guard<std::mutex> hold(mutex_);
    log_->push_back("emit " + std::string(name) + " " + payload);
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return *log_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> own_;
  std::vector<std::string>* log_;
};

class RecordingItem : public TextMenuItem {
 public:
  explicit RecordingItem(std::vector<std::string>* log) : log_(log) {}
  void set_text(std::string_view text) override { log_->push_back("tray " + std::string(text)); }

 private:
  std::vector<std::string>* log_;
};

// The widget window: records every step ("create", "configure", ...) and fails the step named
// in `fail`.
class FakeDesktop : public OverlayDesktop {
 public:
  bool overlay_exists() override { return exists; }
  MaybeError get_or_create_overlay_window() override {
    steps.push_back("create");
    if (fail == "create") return "Failed to create overlay window: boom";
    exists = true;
    return std::nullopt;
  }
  MaybeError configure_overlay_hwnd() override { return step("configure"); }
  void place_overlay_bottom_right() override { steps.push_back("place"); }
  MaybeError show() override { return step("show"); }
  MaybeError set_focus() override { return step("focus"); }
  MaybeError hide() override { return step("hide"); }
  EventSink& events() override { return sink; }

  MaybeError step(const std::string& name) {
    steps.push_back(name);
    if (fail == name) return name + " failed";
    return std::nullopt;
  }

  bool exists = false;
  std::string fail;
  std::vector<std::string> steps;
  RecordingSink sink{&steps};
};

// The rest of the desktop: launch at login, log folder, launcher and process exit, recorded.
class FakePlatform : public ShellPlatform {
 public:
  AppState& app_state() override { return state; }
  OverlayDesktop& overlay() override { return desktop; }
  void exit_process(int code) override { exit_code = code; }
  Result<bool> autostart_is_enabled() override {
    if (autostart_error) return Result<bool>::err(*autostart_error);
    return Result<bool>::ok(autostart);
  }
  MaybeError autostart_enable() override {
    if (autostart_error) return autostart_error;
    autostart = true;
    return std::nullopt;
  }
  MaybeError autostart_disable() override {
    if (autostart_error) return autostart_error;
    autostart = false;
    return std::nullopt;
  }
  Result<std::filesystem::path> log_dir() override {
    if (log_dir_error) return Result<std::filesystem::path>::err(*log_dir_error);
    return Result<std::filesystem::path>::ok(logs);
  }
  MaybeError reload_overlay() override {
    if (desktop.exists) desktop.steps.push_back("eval location.reload()");
    return reload_error;
  }
  bool open_overlay_devtools() override {
    if (desktop.exists) desktop.steps.push_back("devtools");
    return desktop.exists;
  }
  MaybeError start_program(const std::vector<std::string>& argv, const std::string&) override {
    started.push_back(argv);
    return start_error;
  }

  AppState state;
  FakeDesktop desktop;
  std::optional<int> exit_code;
  bool autostart = false;
  MaybeError autostart_error;
  std::filesystem::path logs;
  MaybeError log_dir_error;
  MaybeError reload_error;
  MaybeError start_error;
  std::vector<std::vector<std::string>> started;
};

// An async runtime that only queues: tests decide when the tasks run.
class QueuedTasks : public TaskSpawner {
 public:
  void spawn(std::function<void()> task) override {
    std::lock_guard<std::mutex> hold(mutex_);
    tasks_.push_back(std::move(task));
  }
  std::size_t pending() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return tasks_.size();
  }
  // Runs every queued task, including tasks queued meanwhile.
  void run_all() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace uvo::test
