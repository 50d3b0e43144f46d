/*
 * Keeps the user's ranking identity and sync choices in "ranking.json": RankingConfig with its
 * nested SyncSettings flags, read strictly from the object or array form and written compactly or
 * with indentation. RankingEngine::load_or_create reads the file, and when it is missing or
 * unparsable moves any existing file aside and saves a new identity with a random user hash at
 * once. set_config replaces the config in memory and writes it. new_user_hash makes the identity
 * from a random UUID in lowercase text.
 */
#include "ranking/ranking.hpp"

#include <uuid/uuid.h>

#include "common/atomic_file.hpp"
#include "common/data_folder.hpp"
#include "common/json_layout.hpp"
#include "common/json_out.hpp"
#include "common/json_record.hpp"
#include "common/log.hpp"
#include "common/read_file.hpp"

namespace uvo {
namespace {

constexpr std::string_view kLogTarget = "uvo_desktop::stats::ranking";
// The index of each name is the case label read_config_field handles, and write_config writes the
// keys in this order.
constexpr std::array<std::string_view, 6> kConfigFieldNames = {
    "user_hash", "username", "team_hash", "team_name", "sync_settings", "last_synced"};

// No flag is required; absent ones, and missing trailing array elements, keep their defaults.
const json_record::RecordShape<SyncSettings::kFieldCount> kSyncSettingsShape{
    SyncSettings::kFieldNames, "struct SyncSettings", {}, 0};
// Only `user_hash` is required, in both forms.
const json_record::RecordShape<6> kRankingConfigShape{
    kConfigFieldNames, "struct RankingConfig", {true, false, false, false, false, false}, 1};

void read_flag(SyncSettings& settings, std::size_t index, const simdjson::dom::element& value) {
  // Each sync flag must be a JSON boolean; the index picks the member through flag().
  settings.flag(index) = json_record::read_bool(value);
}

void write_sync_settings(JsonLayout& w, const SyncSettings& settings) {
  w.open('{');
  // Every flag is written, in kFieldNames order, whatever its value.
  for (std::size_t i = 0; i < SyncSettings::kFieldCount; ++i) {
    w.key(SyncSettings::kFieldNames[i]);
    append_json_bool(w.out(), settings.flag(i));
  }
  w.close('}', false);
}

// pretty is true for the file form and false for the compact form.
std::string write_config(const RankingConfig& config, bool pretty) {
  std::string out;
  JsonLayout w(out, pretty);
  w.open('{');
  w.member("user_hash", config.user_hash);
  w.member("username", config.username);
  w.member("team_hash", config.team_hash);
  w.member("team_name", config.team_name);
  w.key("sync_settings");
  write_sync_settings(w, config.sync_settings);
  w.member("last_synced", config.last_synced);
  w.close('}', false);
  return out;
}

// Sets field `index` of `config` from `value`.
void read_config_field(RankingConfig& config, std::size_t index,
                       const simdjson::dom::element& value) {
  switch (index) {
    case 0:
      config.user_hash = json_record::read_string(value);
      break;
    case 1:
      config.username = json_record::read_optional_string(value);
      break;
    case 2:
      config.team_hash = json_record::read_optional_string(value);
      break;
    case 3:
      config.team_name = json_record::read_optional_string(value);
      break;
    case 4:
      // The nested settings may themselves be in object or array form.
      config.sync_settings = SyncSettings::from_value(value);
      break;
    case 5:
      config.last_synced = json_record::read_optional_string(value);
      break;
  }
}

}  // namespace

// ---- SyncSettings -------------------------------------------------------------------------

std::optional<std::size_t> SyncSettings::field_index(std::string_view key) {
  // Maps a key to its position in kFieldNames, the same index flag() takes.
  return json_record::index_of(kFieldNames, key);
}

bool& SyncSettings::flag(std::size_t index) {
  // The pointer table is built in kFieldNames order on each call; index must be below kFieldCount,
  // since the table is not bounds-checked.
  bool* flags[kFieldCount] = {&tokens,          &messages,    &sessions,
                              &tool_calls,      &prompts,     &prompt_hashes,
                              &daily_breakdown, &model_names, &hour_activity};
  return *flags[index];
}

bool SyncSettings::flag(std::size_t index) const {
  // Reuses the non-const overload; the returned reference is only read, so the object is not
  // modified.
  return const_cast<SyncSettings*>(this)->flag(index);
}

std::string SyncSettings::serialize_compact() const {
  std::string out;
  JsonLayout w(out, false);
  write_sync_settings(w, *this);
  return out;
}

std::string SyncSettings::serialize_pretty(int depth) const {
  std::string out;
  // depth is handed to the layout as its starting nesting.
  JsonLayout w(out, true, depth);
  write_sync_settings(w, *this);
  return out;
}

SyncSettings SyncSettings::from_object_value(const simdjson::dom::object& object) {
  return json_record::read_record_object<SyncSettings>(object, kSyncSettingsShape, read_flag);
}

SyncSettings SyncSettings::from_array_value(const simdjson::dom::array& array) {
  return json_record::read_record_array<SyncSettings>(array, kSyncSettingsShape, read_flag);
}

SyncSettings SyncSettings::from_value(const simdjson::dom::element& value) {
  // Accepts either form, unlike the two readers above, which each take one.
  return json_record::read_record<SyncSettings>(value, kSyncSettingsShape, read_flag);
}

// ---- RankingConfig ------------------------------------------------------------------------

RankingConfig RankingConfig::new_identity() {
  // Only the user hash is set; every other field keeps its default.
  RankingConfig config;
  config.user_hash = new_user_hash();
  return config;
}

std::string RankingConfig::serialize_compact() const {
  return write_config(*this, false);
}

std::string RankingConfig::serialize_pretty() const {
  return write_config(*this, true);
}

RankingConfig RankingConfig::from_value(const simdjson::dom::element& value) {
  return json_record::read_record<RankingConfig>(value, kRankingConfigShape, read_config_field);
}

RankingConfig RankingConfig::parse(std::string_view text) {
  simdjson::dom::parser parser;
  return from_value(json_record::parse_document(parser, text));
}

void RankingConfig::save() const {
  const std::filesystem::path path = ranking_config_path();
  // The user hash is all the service needs to act as the user: a new file is the user's alone.
  if (const MaybeError error = write_file_atomically(path, serialize_pretty(), 0600))
    log::error(kLogTarget, "[ranking] Failed to save config: " + *error);
}

// ---- RankingEngine ------------------------------------------------------------------------

RankingEngine RankingEngine::load_or_create() {
  const std::filesystem::path path = ranking_config_path();
  if (const auto text = read_whole_file(path)) {
    try {
      // Only JsonReadError is caught; a file that could not be read at all already skips this
      // block.
      return RankingEngine{RankingConfig::parse(*text), std::nullopt};
    } catch (const JsonReadError&) {
      // Unparsable: replaced by a new identity below.
    }
  }
  // Whatever stands at the path could not be used; keep it beside the new file, not under it.
  if (const auto kept = keep_unreadable_file(path); !kept.empty()) {
    log::warn(kLogTarget, "[ranking] Kept unreadable ranking.json as " + kept.string());
  }
  RankingEngine engine{RankingConfig::new_identity(), std::nullopt};
  // Saved at once so the next run reads this identity instead of making another.
  engine.config.save();
  log::info(kLogTarget, "[ranking] Created new identity: " + engine.config.user_hash);
  return engine;
}

void RankingEngine::set_config(const RankingConfig& new_config) {
  // The config in memory is replaced before the write, so it stays new even when saving fails.
  config = new_config;
  new_config.save();
}

// ---- helpers ------------------------------------------------------------------------------

std::filesystem::path ranking_config_path() {
  return data_file_path("ranking.json");
}

std::string new_user_hash() {
  uuid_t uuid;
  // uuid_unparse_lower writes 36 characters and a terminating NUL into the 37-byte buffer; the
  // string takes the 36 without the NUL.
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_lower(uuid, text);
  return std::string(text, 36);
}

}  // namespace uvo
