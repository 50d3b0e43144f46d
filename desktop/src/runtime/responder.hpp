// The answer to one page call, and the channel that carries it back to the calling page.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "common/command_result.hpp"

namespace uvo::runtime {

// Answers one page call exactly once: the first resolve or reject wins, later ones are ignored.
// Copies share the call. May be used from any thread; the answer reaches the page on the main
// thread. A call that is never answered stays pending in the page.
class Responder {
 public:
  struct Channel;
  explicit Responder(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

  // `compact_json` is the command's JSON value; the page's promise resolves with it parsed.
  void resolve(std::string compact_json) const;
  // The page's promise rejects with `error_text`, a plain string.
  void reject(std::string error_text) const;
  void respond(CommandResult result) const;

 private:
  std::shared_ptr<Channel> channel_;
};

// The channel behind a Responder: whatever carries one answer back to the calling page.
struct Responder::Channel {
  virtual ~Channel() = default;
  // Called at most once, from any thread.
  virtual void answer(bool ok, std::string text) = 0;
  std::atomic<bool> answered{false};
};

}  // namespace uvo::runtime
