/*
 * Routes page commands by name to their bodies and decides where each one runs. dispatch_command
 * looks the name up in a fixed route table. Event-loop commands run at once on the calling thread,
 * and the others are handed to the shell's task spawner and reply from there. run_command builds
 * the arguments from the raw JSON and turns any thrown exception into an error result, so a body's
 * failure never escapes to the responder. The local wrappers read their arguments by name and
 * forward them to the ranking functions.
 */
#include "shell/core/dispatcher.hpp"

#include <array>
#include <exception>

#include "common/json_out.hpp"
#include "ranking/leaderboard.hpp"
#include "ranking/ranking_commands.hpp"
#include "shell/core/shell_commands.hpp"

namespace uvo {
namespace {

using Run = CommandRun;

CommandResult set_username(ShellContext& context, const CommandArgs& args) {
  // Both arguments are read before the ranking call, so a missing one fails without reaching the
  // ranking engine.
  std::string user_hash = args.text("userHash");
  std::string username = args.text("username");
  CommandResult result = uvo::set_username(*context.engines.ranking, user_hash, username);
  // The page that sent the save may be gone by the time the service answers (its window
  // destroyed and built again, or reloaded), and the page now shown read the old name at its
  // start: it learns the saved one here.
  if (result.ok()) {
    std::string payload;
    // The payload is the name encoded as a JSON string, so Ann is sent as "Ann" with its quotes.
    append_json_string(payload, username);
    context.platform->overlay().events().emit(kUsernameSavedEvent, std::move(payload));
  }
  return result;
}

CommandResult get_my_ranking(ShellContext&, const CommandArgs& args) {
  return uvo::get_my_ranking(args.text("userHash"));
}

CommandResult create_team(ShellContext& context, const CommandArgs& args) {
  std::string user_hash = args.text("userHash");
  std::string team_name = args.text("teamName");
  return uvo::create_team(*context.engines.ranking, user_hash, team_name);
}

CommandResult join_team(ShellContext& context, const CommandArgs& args) {
  std::string user_hash = args.text("userHash");
  std::string team_hash = args.text("teamHash");
  return uvo::join_team(*context.engines.ranking, user_hash, team_hash);
}

CommandResult leave_team(ShellContext& context, const CommandArgs& args) {
  return uvo::leave_team(*context.engines.ranking, args.text("userHash"));
}

CommandResult get_leaderboard(ShellContext&, const CommandArgs&) {
  return uvo::get_leaderboard();
}

// The declared size must equal the number of entries: fewer entries leave value-initialised routes
// with an empty name and a null body. find_command_route returns the first entry with a given
// name, so names must be unique.
constexpr std::array<CommandRoute, 25> kRoutes = {{
    {"quit_app", Run::EventLoop, commands::quit_app, false},
    {"is_debug_mode", Run::EventLoop, commands::is_debug_mode},
    {"get_points", Run::EventLoop, commands::get_points},
    {"log_from_frontend", Run::EventLoop, commands::log_from_frontend},
    {"get_dashboard_data", Run::EventLoop, commands::get_dashboard_data},
    {"get_recent_sessions", Run::EventLoop, commands::get_recent_sessions},
    {"get_ranking_identity", Run::EventLoop, commands::get_ranking_identity},
    {"get_sync_settings", Run::EventLoop, commands::get_sync_settings},
    {"update_sync_settings", Run::EventLoop, commands::update_sync_settings},
    {"open_ranking_website", Run::EventLoop, commands::open_ranking_website},
    {"get_autostart_enabled", Run::EventLoop, commands::get_autostart_enabled},
    {"set_autostart_enabled", Run::EventLoop, commands::set_autostart_enabled},
    {"reload_overlay", Run::EventLoop, commands::reload_overlay},
    {"show_overlay", Run::AsyncRuntime, commands::show_overlay},
    {"hide_overlay", Run::AsyncRuntime, commands::hide_overlay},
    {"toggle_overlay", Run::AsyncRuntime, commands::toggle_overlay},
    {"get_overlay_visible", Run::AsyncRuntime, commands::get_overlay_visible},
    {"open_overlay_devtools", Run::AsyncRuntime, commands::open_overlay_devtools},
    {"open_logs_folder", Run::AsyncRuntime, commands::open_logs_folder},
    {"set_username", Run::AsyncRuntime, set_username},
    {"get_my_ranking", Run::AsyncRuntime, get_my_ranking},
    {"create_team", Run::AsyncRuntime, create_team},
    {"join_team", Run::AsyncRuntime, join_team},
    {"leave_team", Run::AsyncRuntime, leave_team},
    {"get_leaderboard", Run::AsyncRuntime, get_leaderboard},
}};

// Reads the arguments and runs the body; every failure becomes the call's error reply.
CommandResult run_command(ShellContext& context, const CommandRoute& route,
                          std::string_view args_json) {
  try {
    // The route's name is copied into the arguments so that argument errors can quote the command.
    const CommandArgs args{std::string(route.name), args_json};
    return route.body(context, args);
  } catch (const std::exception& error) {
    // Argument errors, poisoned locks and any other failure of a body all answer the page with
    // their text; a lock held by a failing body carries the mark.
    return CommandResult::error(error.what());
  }
}

}  // namespace

std::span<const CommandRoute> command_routes() {
  return kRoutes;
}

const CommandRoute* find_command_route(std::string_view name) {
  // A linear scan of the 25 entries with an exact, case-sensitive comparison of the whole name.
  for (const CommandRoute& route : kRoutes) {
    if (route.name == name) return &route;
  }
  return nullptr;
}

std::string command_not_found_text(std::string_view name) {
  // For the name "foo" this gives "Command foo not found".
  return "Command " + std::string(name) + " not found";
}

bool dispatch_command(ShellContext& context, std::string_view name, std::string args_json,
                      CommandResponder respond) {
  const CommandRoute* route = find_command_route(name);
  if (!route) return false;
  // An event-loop call is answered before dispatch_command returns. Only quit_app skips the reply,
  // since its body ends the process.
  if (route->run == CommandRun::EventLoop) {
    CommandResult result = run_command(context, *route, args_json);
    if (route->replies) respond(std::move(result));
    return true;
  }
  // `context` is captured by reference, so it must outlive every spawned task. `route` points into
  // the static table, and `args_json` is moved in, so the caller's string may go. Async routes
  // always reply; `replies` is checked only on the event-loop path.
  context.tasks->spawn(
      [&context, route, args_json = std::move(args_json), respond = std::move(respond)] {
        respond(run_command(context, *route, args_json));
      });
  return true;
}

}  // namespace uvo
