// The page's 25 commands: which exist, where each runs, and the one entry the runtime calls.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/command_result.hpp"
#include "shell/core/command_args.hpp"
#include "shell/core/shell_context.hpp"

namespace uvo {

// Sent to the page after every "set_username" that succeeded, with the saved name as a JSON
// string.
inline constexpr std::string_view kUsernameSavedEvent = "username-saved";

// Where a command's body runs: on the event-loop thread that delivered the call, or as a task
// on the async runtime.
enum class CommandRun { EventLoop, AsyncRuntime };

struct CommandRoute {
  std::string_view name;
  CommandRun run;
  CommandResult (*body)(ShellContext&, const CommandArgs&);
  bool replies = true;  // false only for "quit_app", whose body ends the process
};

// All 25 routes.
std::span<const CommandRoute> command_routes();
// Exact, case-sensitive lookup of the whole name; nullptr when unknown.
const CommandRoute* find_command_route(std::string_view name);

// The rejection of a call whose name is unknown.
std::string command_not_found_text(std::string_view name);

// Takes one reply, from any thread.
using CommandResponder = std::function<void(CommandResult)>;

// Answers one page call. Returns false for an unknown name (nothing is answered: the runtime
// rejects the call with command_not_found_text). A known command reads its arguments and runs
// its body now (event-loop commands) or as a task (async commands); each call gets exactly one
// reply, except "quit_app", which ends the process.
bool dispatch_command(ShellContext& context, std::string_view name, std::string args_json,
                      CommandResponder respond);

}  // namespace uvo
