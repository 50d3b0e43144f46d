// The anonymous ranking identity and its sharing flags, kept in "ranking.json" in the data folder.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_read_error.hpp"

namespace simdjson::dom {
class element;
class object;
class array;
}  // namespace simdjson::dom

namespace uvo {

// The nine sharing flags, in declaration order (the key order of every JSON form).
struct SyncSettings {
  bool tokens = true;
  bool messages = true;
  bool sessions = true;
  bool tool_calls = true;
  bool prompts = false;
  bool prompt_hashes = true;
  bool daily_breakdown = true;
  bool model_names = true;
  bool hour_activity = true;

  static constexpr std::size_t kFieldCount = 9;
  static constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
      "tokens",        "messages",        "sessions",    "tool_calls",   "prompts",
      "prompt_hashes", "daily_breakdown", "model_names", "hour_activity"};

  // Index of the flag named exactly `key`, or nullopt for a key that names no flag.
  static std::optional<std::size_t> field_index(std::string_view key);
  bool& flag(std::size_t index);
  bool flag(std::size_t index) const;

  // The nine flags as a compact JSON object.
  std::string serialize_compact() const;
  // The pretty form as it stands inside "ranking.json": `depth` is the nesting level of the
  // object itself (1 for the member of the top-level record); no line break after the "}".
  std::string serialize_pretty(int depth = 0) const;

  // Readers of a parsed JSON value (a command argument or a member of the file). Absent flags
  // take their defaults. They throw JsonReadError naming a repeated key, a value that is not a
  // boolean, too many array elements, or, for any other kind of value, "struct SyncSettings".
  static SyncSettings from_object_value(const simdjson::dom::object& object);
  static SyncSettings from_array_value(const simdjson::dom::array& array);
  static SyncSettings from_value(const simdjson::dom::element& value);

  bool operator==(const SyncSettings&) const = default;
};

// The content of "ranking.json".
struct RankingConfig {
  std::string user_hash;
  std::optional<std::string> username;
  std::optional<std::string> team_hash;
  std::optional<std::string> team_name;
  SyncSettings sync_settings;
  std::optional<std::string> last_synced;  // RFC 3339, UTC, of the last sync attempt

  // A fresh identity: a new random user hash, every other field absent or at its default.
  static RankingConfig new_identity();

  // Writes the record to "ranking.json" crash-safely. A failure is logged here and never
  // reported to the caller. Takes no lock: callers that share the engine hold its lock.
  void save() const;

  // The whole record as compact JSON (every key, absent values as null).
  std::string serialize_compact() const;
  // The file form: two-space indent, ": " between key and value, no newline at the end.
  std::string serialize_pretty() const;

  // Reads the record from the file's text (one JSON value, only blanks, tabs, line feeds and
  // carriage returns after it; a byte-order mark is refused). Throws JsonReadError.
  static RankingConfig parse(std::string_view text);
  static RankingConfig from_value(const simdjson::dom::element& value);

  bool operator==(const RankingConfig&) const = default;
};

// The shared identity state; one lock (uvo::PoisonMutex) guards all of it.
struct RankingEngine {
  RankingConfig config;
  // When the last sync attempt of this run was stamped; never stored.
  std::optional<std::chrono::steady_clock::time_point> last_sync;

  // Loads "ranking.json"; a missing, unreadable or unparsable file gives a new identity that is
  // saved at once (an existing unparsable file is first kept beside it under another name).
  static RankingEngine load_or_create();

  // Makes `config` the engine's record, then saves it. Call with the engine's lock held.
  void set_config(const RankingConfig& new_config);
};

// The path of "ranking.json": `.quelmo` in the home folder ("." when none is known). Creates the
// folder when missing; a failure to create it is ignored.
std::filesystem::path ranking_config_path();

// A random version-4 UUID in lower-case hexadecimal, 36 characters.
std::string new_user_hash();

}  // namespace uvo
