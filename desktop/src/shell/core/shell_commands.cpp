/*
 * Implements the shell's page commands as thin adapters from ShellContext to the engines and the
 * platform, each turning its outcome into a CommandResult. Engine data is read through lock() on
 * the engine handles. The overlay commands delegate to the overlay operations, and the commands
 * that open something start xdg-open through the platform's start_program. The autostart, reload
 * and log-folder failures put a fixed prefix before the underlying error text.
 */
#include "shell/core/shell_commands.hpp"

#include <simdjson.h>

#include <cstdlib>
#include <system_error>

#include "common/json_out.hpp"
#include "common/log.hpp"
#include "ranking/ranking_client.hpp"
#include "usage/records.hpp"

namespace uvo::commands {
namespace {

std::string with_error(std::string_view prefix, const std::string& error) {
  return std::string(prefix) + error;
}

// An absent error becomes a null reply; a present one becomes an error result carrying its text
// unchanged.
CommandResult from_maybe_error(const MaybeError& error) {
  return error ? CommandResult::error(*error) : CommandResult::null();
}

// Booleans are replied as the JSON literals true and false.
CommandResult bool_value(bool value) {
  return CommandResult::value(value ? "true" : "false");
}

}  // namespace

CommandResult quit_app(ShellContext& context, const CommandArgs&) {
  // The null return is reached only when exit_process returns, as a fake may.
  context.platform->exit_process(0);
  return CommandResult::null();
}

CommandResult is_debug_mode(ShellContext&, const CommandArgs&) {
  // Always replies false, whatever the context and arguments.
  return bool_value(false);
}

CommandResult get_points(ShellContext& context, const CommandArgs&) {
  // The lock is released at the end of the copy, before the text is built.
  const PointsState state = context.engines.points->lock()->state;
  return CommandResult::value(to_json(state));
}

CommandResult log_from_frontend(ShellContext&, const CommandArgs& args) {
  const std::string level_text = args.text("level");
  const std::string message = args.text("message");
  // Only "error" and "warn" select their own levels; any other value logs as Info.
  const log::Level level = level_text == "error"  ? log::Level::Error
                           : level_text == "warn" ? log::Level::Warn
                                                  : log::Level::Info;
  // The "[Frontend] " prefix sets the page's messages apart from the shell's own in the log.
  log::write(level, log::kAppTarget, "[Frontend] " + message);
  return CommandResult::null();
}

// The reply text is the copy: written under the lock straight from the engine, it spares a
// copy of every first prompt, which may be a pasted log of many megabytes.
CommandResult get_dashboard_data(ShellContext& context, const CommandArgs&) {
  std::string reply;
  {
    // The lock lives until the end of this block, so stats and recent_sessions come from the same
    // locked state, and it is released before the reply is returned.
    auto metrics = context.engines.metrics->lock();
    append_dashboard_json(reply, metrics->stats(), metrics->recent_sessions());
  }
  return CommandResult::value(std::move(reply));
}

CommandResult get_recent_sessions(ShellContext& context, const CommandArgs&) {
  std::string reply;
  // The lock is held only for this full expression, while the sessions are appended.
  append_json(reply, context.engines.metrics->lock()->recent_sessions());
  return CommandResult::value(std::move(reply));
}

CommandResult get_ranking_identity(ShellContext& context, const CommandArgs&) {
  // The config is copied under the lock, and the lock ends with the statement, so serialisation
  // runs unlocked.
  const RankingConfig config = context.engines.ranking->lock()->config;
  return CommandResult::value(config.serialize_compact());
}

CommandResult get_sync_settings(ShellContext& context, const CommandArgs&) {
  const SyncSettings settings = context.engines.ranking->lock()->config.sync_settings;
  return CommandResult::value(settings.serialize_compact());
}

CommandResult update_sync_settings(ShellContext& context, const CommandArgs& args) {
  // The argument is read before the lock is taken, so a bad argument leaves the config untouched.
  const SyncSettings settings = args.sync_settings("settings");
  auto ranking = context.engines.ranking->lock();
  // The whole config is copied and handed back through set_config, with only sync_settings
  // changed.
  RankingConfig updated = ranking->config;
  updated.sync_settings = settings;
  ranking->set_config(updated);  // a failed write is logged there; the flags stay in memory
  return CommandResult::null();
}

CommandResult open_ranking_website(ShellContext& context, const CommandArgs&) {
  std::string address;
  const char* website = std::getenv("RANKING_WEBSITE_URL");
  // A RANKING_WEBSITE_URL that is unset or not valid UTF-8 falls back to ranking_api_base().
  if (website && simdjson::validate_utf8(website, std::strlen(website))) {
    address = website;
  } else {
    address = ranking_api_base();
  }
  // The address reaches xdg-open as a single argument with no shell, so its characters are not
  // interpreted.
  return from_maybe_error(
      context.platform->start_program({"xdg-open", address}, "[open_ranking_website] "));
}

CommandResult get_autostart_enabled(ShellContext& context, const CommandArgs&) {
  const Result<bool> enabled = context.platform->autostart_is_enabled();
  // A failed check is an error result, not a false reply.
  if (!enabled) {
    return CommandResult::error(with_error("Failed to check autostart status: ", enabled.error()));
  }
  return bool_value(enabled.value());
}

CommandResult set_autostart_enabled(ShellContext& context, const CommandArgs& args) {
  const bool enabled = args.boolean("enabled");
  if (enabled) {
    if (auto error = context.platform->autostart_enable()) {
      return CommandResult::error(with_error("Failed to enable autostart: ", *error));
    }
  } else if (auto error = context.platform->autostart_disable()) {
    return CommandResult::error(with_error("Failed to disable autostart: ", *error));
  }
  return CommandResult::null();
}

CommandResult reload_overlay(ShellContext& context, const CommandArgs&) {
  if (auto error = context.platform->reload_overlay()) {
    return CommandResult::error(with_error("Failed to reload overlay: ", *error));
  }
  return CommandResult::null();
}

CommandResult show_overlay(ShellContext& context, const CommandArgs&) {
  return from_maybe_error(
      show_overlay_window(context.platform->overlay(), context.platform->app_state()));
}

CommandResult hide_overlay(ShellContext& context, const CommandArgs&) {
  return from_maybe_error(
      hide_overlay_window(context.platform->overlay(), context.platform->app_state()));
}

CommandResult toggle_overlay(ShellContext& context, const CommandArgs&) {
  AppState& state = context.platform->app_state();
  // The flag read before the call decides the direction. Unlike toggle_overlay_window, a failure
  // is returned, and on success the reply is the new visibility.
  const bool was_visible = state.overlay_visible();
  const MaybeError error = was_visible ? hide_overlay_window(context.platform->overlay(), state)
                                       : show_overlay_window(context.platform->overlay(), state);
  if (error) return CommandResult::error(*error);
  return bool_value(!was_visible);
}

CommandResult get_overlay_visible(ShellContext& context, const CommandArgs&) {
  return bool_value(context.platform->app_state().overlay_visible());
}

CommandResult open_overlay_devtools(ShellContext& context, const CommandArgs&) {
  // A missing widget window is the only failure reported here.
  if (!context.platform->open_overlay_devtools())
    return CommandResult::error("Overlay window not found");
  return CommandResult::null();
}

CommandResult open_logs_folder(ShellContext& context, const CommandArgs&) {
  const Result<std::filesystem::path> folder = context.platform->log_dir();
  if (!folder) {
    return CommandResult::error(with_error("Failed to get log directory: ", folder.error()));
  }
  const std::filesystem::path& path = folder.value();
  std::error_code ec;
  // The folder is created first so xdg-open is given one that exists; a folder that already exists
  // is not an error for create_directories.
  std::filesystem::create_directories(path, ec);
  if (ec) return CommandResult::error(with_error("Failed to create log directory: ", ec.message()));
  if (auto error =
          context.platform->start_program({"xdg-open", path.string()}, "[open_logs_folder] ")) {
    return CommandResult::error(with_error("Failed to open log directory: ", *error));
  }
  return CommandResult::null();
}

}  // namespace uvo::commands
