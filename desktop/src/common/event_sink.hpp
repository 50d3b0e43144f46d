// The two outward interfaces of the core: events go to the page through an EventSink, and
// background work (network requests) goes to a TaskSpawner. The shell supplies both.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace uvo {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is compact JSON. Emitting never fails the caller: a sink drops what it
  // cannot deliver.
  virtual void emit(std::string_view event_name, std::string payload_json) = 0;
};

class TaskSpawner {
 public:
  virtual ~TaskSpawner() = default;
  virtual void spawn(std::function<void()> task) = 0;
};

}  // namespace uvo
