#include "shell/core/command_args.hpp"

#include <simdjson.h>

#include <optional>

#include "common/json_out.hpp"

namespace uvo {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

struct CommandArgs::Parsed {
  simdjson::dom::parser parser;
  std::optional<simdjson::dom::object> object;
};

namespace {

// How the JSON reader names a value it did not expect, e.g. `string "yes"` or `integer `5``.
std::string describe_value(const simdjson::dom::element& value) {
  using simdjson::dom::element_type;
  switch (value.type()) {
    case element_type::STRING: {
      std::string out = "string ";
      append_json_string(out, std::string_view(value.get_string().value_unsafe()));
      return out;
    }
    case element_type::BOOL:
      return std::string("boolean `") + (value.get_bool().value_unsafe() ? "true" : "false") + "`";
    case element_type::INT64:
      return "integer `" + std::to_string(value.get_int64().value_unsafe()) + "`";
    case element_type::UINT64:
      return "integer `" + std::to_string(value.get_uint64().value_unsafe()) + "`";
    case element_type::DOUBLE:
      return "floating point `" + simdjson::to_string(value) + "`";
    case element_type::NULL_VALUE:
      return "null";
    case element_type::ARRAY:
      return "sequence";
    case element_type::OBJECT:
      return "map";
  }
  return "value";
}

std::string invalid_type(const simdjson::dom::element& value, std::string_view expected) {
  return "invalid type: " + describe_value(value) + ", expected " + std::string(expected);
}

}  // namespace

CommandArgs::CommandArgs(std::string command, std::string_view args_json)
    : command_(std::move(command)), parsed_(std::make_unique<Parsed>()) {
  simdjson::dom::element root;
  if (parsed_->parser.parse(simdjson::padded_string(args_json)).get(root) == simdjson::SUCCESS) {
    simdjson::dom::object object;
    if (root.get_object().get(object) == simdjson::SUCCESS) parsed_->object = object;
  }
}

CommandArgs::~CommandArgs() = default;
CommandArgs::CommandArgs(CommandArgs&&) noexcept = default;
CommandArgs& CommandArgs::operator=(CommandArgs&&) noexcept = default;

namespace {

simdjson::dom::element require(const std::optional<simdjson::dom::object>& object,
                               std::string_view command, std::string_view key) {
  simdjson::dom::element value;
  if (!object || object->at_key(key).get(value) != simdjson::SUCCESS) {
    std::string reason = "command ";
    reason.append(command).append(" missing required key ").append(key);
    throw ArgumentError(invalid_args_text(key, command, reason));
  }
  return value;
}

}  // namespace

std::string CommandArgs::text(std::string_view key) const {
  const simdjson::dom::element value = require(parsed_->object, command_, key);
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) {
    throw ArgumentError(invalid_args_text(key, command_, invalid_type(value, "a string")));
  }
  return std::string(text);
}

bool CommandArgs::boolean(std::string_view key) const {
  const simdjson::dom::element value = require(parsed_->object, command_, key);
  bool flag = false;
  if (value.get_bool().get(flag) != simdjson::SUCCESS) {
    throw ArgumentError(invalid_args_text(key, command_, invalid_type(value, "a boolean")));
  }
  return flag;
}

SyncSettings CommandArgs::sync_settings(std::string_view key) const {
  const simdjson::dom::element value = require(parsed_->object, command_, key);
  try {
    return SyncSettings::from_value(value);
  } catch (const JsonReadError& error) {
    throw ArgumentError(invalid_args_text(key, command_, error.what()));
  }
}

}  // namespace uvo
