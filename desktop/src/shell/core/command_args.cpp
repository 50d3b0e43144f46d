/*
 * Parses a command's JSON arguments once at construction and reads named values from them on
 * demand. The constructor keeps either the top-level object or the parser's error text. Each
 * reader goes through read_with, which first requires the key and then converts the element,
 * turning a JSON reader failure into an ArgumentError with the common message.
 */
#include "shell/core/command_args.hpp"

#include <simdjson.h>

#include <optional>

#include "common/json_record.hpp"

namespace uvo {

namespace {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

}  // namespace

struct CommandArgs::Parsed {
  // The parser owns the buffers behind `object`, so the object's elements stay valid only as long
  // as this Parsed does.
  simdjson::dom::parser parser;
  std::optional<simdjson::dom::object> object;
  std::optional<std::string> error;  // why the arguments are no JSON document at all
};

CommandArgs::CommandArgs(std::string command, std::string_view args_json)
    : command_(std::move(command)), parsed_(std::make_unique<Parsed>()) {
  try {
    simdjson::dom::object object;
    // A valid document that is not an object leaves `object` empty without an error, so every key
    // later reports as missing.
    if (json_record::parse_document(parsed_->parser, args_json).get_object().get(object) ==
        simdjson::SUCCESS) {
      parsed_->object = object;
    }
  } catch (const JsonReadError& error) {
    parsed_->error = error.what();
  }
}

CommandArgs::~CommandArgs() = default;

namespace {

simdjson::dom::element require(const std::optional<simdjson::dom::object>& object,
                               const std::optional<std::string>& parse_error,
                               std::string_view command, std::string_view key) {
  // A parse failure is reported for every key read, with the parser's text as the reason.
  if (parse_error) throw ArgumentError(invalid_args_text(key, command, *parse_error));
  simdjson::dom::element value;
  if (!object || object->at_key(key).get(value) != simdjson::SUCCESS) {
    std::string reason = "command ";
    // For command "join_team" and key "teamHash", the whole text is "invalid args `teamHash` for
    // command `join_team`: command join_team missing required key teamHash".
    reason.append(command).append(" missing required key ").append(key);
    throw ArgumentError(invalid_args_text(key, command, reason));
  }
  return value;
}

}  // namespace

// Reads the argument `key` with the JSON reader `read`, whose errors become argument errors.
template <class Read>
auto CommandArgs::read_with(std::string_view key, Read read) const {
  const simdjson::dom::element value = require(parsed_->object, parsed_->error, command_, key);
  try {
    // Only JsonReadError is translated here; any other exception from `read` passes through
    // unchanged.
    return read(value);
  } catch (const JsonReadError& error) {
    throw ArgumentError(invalid_args_text(key, command_, error.what()));
  }
}

std::string CommandArgs::text(std::string_view key) const {
  return read_with(key, json_record::read_string);
}

bool CommandArgs::boolean(std::string_view key) const {
  return read_with(key, json_record::read_bool);
}

SyncSettings CommandArgs::sync_settings(std::string_view key) const {
  return read_with(
      key, [](const simdjson::dom::element& value) { return SyncSettings::from_value(value); });
}

}  // namespace uvo
