#include "refresh/tree_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "common/descriptor_limit.hpp"

namespace uvo {
namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                     IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR;

std::string errno_text(int error) {
  return std::system_category().message(error);
}

// Errors that mean "this folder is gone or closed to us", which a tree walk skips.
bool is_skippable(int error) {
  return error == ENOENT || error == EACCES || error == ENOTDIR || error == ELOOP;
}

// How often the listings that found no descriptor are tried again.
constexpr std::chrono::milliseconds kRelistEvery{1'000};

}  // namespace

struct TreeWatch::State {
  Handler handler;
  SkipHandler on_skip;
  int inotify_fd = -1;
  int wake_fd = -1;  // written to wake the reader: to stop, or to see new folders to list again
  std::atomic<bool> stopping{false};
  // A watched folder whose listing found no descriptor, so the folders below it are not watched
  // yet; `report_files` when the files in it are to be reported as changes.
  struct Unlisted {
    std::filesystem::path folder;
    bool is_root = false;
    bool report_files = false;
  };

  std::mutex mutex;  // guards folders and unlisted
  std::unordered_map<int, std::filesystem::path> folders;
  std::vector<Unlisted> unlisted;
  std::thread reader;

  // Adds one folder; returns 0 or the errno of the failure.
  int add_folder(const std::filesystem::path& folder, bool is_root) {
    const std::uint32_t mask = is_root ? kWatchMask : (kWatchMask | IN_DONT_FOLLOW);
    const int wd = inotify_add_watch(inotify_fd, folder.c_str(), mask);
    if (wd < 0) return errno;
    std::lock_guard<std::mutex> hold(mutex);
    folders[wd] = folder;  // a folder moved within the tree keeps its descriptor: refresh the path
    return 0;
  }

  // Watches `top` and everything below it, walking with a list rather than recursion, as the
  // tree may be as deep as the user made it. Files found on the way are collected, so that
  // files written into a new folder before its watch existed are still reported. Returns the
  // errno when `top` itself is the root and cannot be watched; any other folder that cannot be
  // watched is left out with what lies below it.
  int add_tree(const std::filesystem::path& top, bool is_root,
               std::vector<std::filesystem::path>* found) {
    std::vector<std::filesystem::path> pending{top};
    for (bool at_top = true; !pending.empty(); at_top = false) {
      const std::filesystem::path folder = std::move(pending.back());
      pending.pop_back();
      if (const int error = add_folder(folder, is_root && at_top)) {
        if (is_root && at_top) return error;
        if (!is_skippable(error) && on_skip) on_skip(WatchSkip{folder, errno_text(error)});
        continue;
      }
      std::error_code ec;
      std::filesystem::directory_iterator it(
          folder, std::filesystem::directory_options::skip_permission_denied, ec);
      for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        const bool is_folder = it->is_directory(type_ec) && !it->is_symlink(type_ec);
        if (is_folder) {
          pending.push_back(it->path());
        } else if (found) {
          found->push_back(it->path());
        }
      }
      // Descriptors run short for a while: the folder is listed again until that passes.
      if (ec && is_descriptor_shortage(ec.value())) {
        {
          std::lock_guard<std::mutex> hold(mutex);
          unlisted.push_back({folder, is_root && at_top, found != nullptr});
        }
        if (on_skip) on_skip(WatchSkip{folder, ec.message(), true});
      }
    }
    return 0;
  }

  // Lists again the folders whose listing found no descriptor, watching the folders below them;
  // those that still find none stay for the next time.
  void relist() {
    std::vector<Unlisted> again;
    {
      std::lock_guard<std::mutex> hold(mutex);
      again.swap(unlisted);
    }
    for (const Unlisted& folder : again) {
      std::vector<std::filesystem::path> found;
      add_tree(folder.folder, folder.is_root, folder.report_files ? &found : nullptr);
      for (auto& file : found) deliver(WatchEvent{{std::move(file)}});
    }
  }

  bool has_unlisted() {
    std::lock_guard<std::mutex> hold(mutex);
    return !unlisted.empty();
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)!write(wake_fd, &one, sizeof one);
  }

  void deliver(WatchResult result) {
    if (handler) handler(result);
  }

  void handle_event(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      deliver(WatchError{"inotify event queue overflowed"});
      return;
    }
    std::filesystem::path path;
    {
      std::lock_guard<std::mutex> hold(mutex);
      const auto entry = folders.find(event.wd);
      if (entry == folders.end()) return;
      if (event.mask & IN_IGNORED) {
        folders.erase(entry);
        return;
      }
      path = entry->second;
    }
    if (event.len > 0) path /= event.name;

    std::vector<std::filesystem::path> found;
    if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
      add_tree(path, false, &found);
    }
    deliver(WatchEvent{{path}});
    for (auto& file : found) deliver(WatchEvent{{std::move(file)}});
  }

  void read_loop() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    auto relisted = std::chrono::steady_clock::now();
    for (;;) {
      const bool relisting = has_unlisted();
      const int ready = poll(fds, 2, relisting ? static_cast<int>(kRelistEvery.count()) : -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        deliver(WatchError{"poll: " + errno_text(errno)});
        return;
      }
      if (fds[1].revents) {
        if (stopping) return;
        std::uint64_t count;
        (void)!::read(wake_fd, &count, sizeof count);
      }
      // Also between events, which may keep coming.
      if (relisting && std::chrono::steady_clock::now() - relisted >= kRelistEvery) {
        relist();
        relisted = std::chrono::steady_clock::now();
      }
      if (!fds[0].revents) continue;
      const ssize_t length = read(inotify_fd, buffer, sizeof buffer);
      if (length < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        deliver(WatchError{"read: " + errno_text(errno)});
        return;
      }
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        handle_event(*event);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
};

TreeWatch::TreeWatch(Handler handler, SkipHandler on_skip) : state_(std::make_unique<State>()) {
  state_->handler = std::move(handler);
  state_->on_skip = std::move(on_skip);
  state_->inotify_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (state_->inotify_fd < 0)
    throw std::system_error(errno, std::system_category(), "inotify_init1");
  state_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state_->wake_fd < 0) {
    const int error = errno;
    close(state_->inotify_fd);
    throw std::system_error(error, std::system_category(), "eventfd");
  }
}

TreeWatch::~TreeWatch() {
  if (state_->reader.joinable()) {
    state_->stopping = true;
    state_->wake();
    state_->reader.join();
  }
  close(state_->wake_fd);
  close(state_->inotify_fd);
}

MaybeError TreeWatch::watch_recursively(const std::filesystem::path& root) {
  if (const int error = state_->add_tree(root, true, nullptr)) {
    return errno_text(error) + " (os error " + std::to_string(error) + "): " + root.string();
  }
  if (!state_->reader.joinable()) {
    state_->reader = std::thread([state = state_.get()] { state->read_loop(); });
  } else if (state_->has_unlisted()) {
    state_->wake();  // it may be waiting without a time limit
  }
  return std::nullopt;
}

}  // namespace uvo
