// A recursive file-system watch on Linux (inotify): every folder below the root is watched,
// including folders created or moved in later, and each change is handed to a callback on the
// watch's own reader thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace uvo {

// One change: the affected paths (creation, change, removal or rename of a file or folder).
struct WatchEvent {
  std::vector<std::filesystem::path> paths;
};
// A problem the watch ran into after it was armed, such as a lost queue of events.
struct WatchError {
  std::string text;
};
using WatchResult = std::variant<WatchEvent, WatchError>;

// A folder below the root that cannot be watched for a reason other than being gone or closed
// to us: a path longer than the system allows, no inotify watches left, no memory. It and the
// folders below it are left out; the rest of the tree is watched all the same. Or, with
// `until_relisted`, a watched folder that could not be listed for want of file descriptors: the
// folders below it are watched once a listing, tried again every second, succeeds.
struct WatchSkip {
  std::filesystem::path folder;
  std::string text;
  bool until_relisted = false;
};

class TreeWatch {
 public:
  using Handler = std::function<void(const WatchResult&)>;
  using SkipHandler = std::function<void(const WatchSkip&)>;

  // Creates the watch without arming it; throws std::system_error when the system refuses.
  // `on_skip` hears of every folder left out (while arming, or later on the reader thread).
  explicit TreeWatch(Handler handler, SkipHandler on_skip = {});
  ~TreeWatch();  // stops the reader thread and releases every watch
  TreeWatch(const TreeWatch&) = delete;
  TreeWatch& operator=(const TreeWatch&) = delete;

  // Watches `root` and every folder below it (symbolic links below the root are not followed)
  // and starts delivering events. Returns the system's error text when the root itself cannot
  // be watched; sub-folders that vanish or cannot be read meanwhile are skipped silently, and
  // those that cannot be watched otherwise are skipped and reported to `on_skip`. A folder that
  // cannot be listed for want of descriptors is reported too, and listed again on the reader
  // thread until that succeeds.
  MaybeError watch_recursively(const std::filesystem::path& root);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace uvo
