/*
 * Answers one page call through a channel that copies share. The channel's atomic `answered` flag
 * lets only the first resolve or reject reach the page, and respond sends a command result to one
 * of them by its outcome.
 */
#include "runtime/responder.hpp"

namespace uvo::runtime {

void Responder::resolve(std::string compact_json) const {
  if (channel_ && !channel_->answered.exchange(true))
    channel_->answer(true, std::move(compact_json));
}

void Responder::reject(std::string error_text) const {
  if (channel_ && !channel_->answered.exchange(true))
    channel_->answer(false, std::move(error_text));
}

void Responder::respond(CommandResult result) const {
  if (result.ok())
    resolve(std::move(result).take_text());
  else
    reject(std::move(result).take_text());
}

}  // namespace uvo::runtime
