// Everything a page command may use: the engines, the desktop and the async runtime.
#pragma once

#include <memory>

#include "common/event_sink.hpp"
#include "refresh/recompute.hpp"
#include "shell/core/shell_platform.hpp"

namespace uvo {

struct ShellContext {
  EngineHandles engines;
  ShellPlatform* platform = nullptr;
  std::shared_ptr<TaskSpawner> tasks;
};

}  // namespace uvo
