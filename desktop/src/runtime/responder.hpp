// The channel behind a Responder: whatever carries one answer back to the calling page.
#pragma once

#include <atomic>
#include <string>

#include "runtime/app.hpp"

namespace uvo::runtime {

struct Responder::Channel {
  virtual ~Channel() = default;
  // Called at most once, from any thread.
  virtual void answer(bool ok, std::string text) = 0;
  std::atomic<bool> answered{false};
};

}  // namespace uvo::runtime
