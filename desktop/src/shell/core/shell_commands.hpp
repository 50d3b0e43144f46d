// The bodies of the commands the shell answers itself. Each reads its arguments first (an
// ArgumentError leaves every state untouched), takes at most one engine lock at a time, and
// serialises its reply after releasing the lock. A poisoned engine lock surfaces as
// PoisonedLockError, which the dispatcher turns into the page's error text.
#pragma once

#include "common/command_result.hpp"
#include "shell/core/command_args.hpp"
#include "shell/core/shell_context.hpp"

namespace uvo::commands {

CommandResult quit_app(ShellContext& context, const CommandArgs& args);
CommandResult is_debug_mode(ShellContext& context, const CommandArgs& args);
CommandResult get_points(ShellContext& context, const CommandArgs& args);
CommandResult log_from_frontend(ShellContext& context, const CommandArgs& args);
CommandResult get_dashboard_data(ShellContext& context, const CommandArgs& args);
CommandResult get_recent_sessions(ShellContext& context, const CommandArgs& args);
CommandResult get_ranking_identity(ShellContext& context, const CommandArgs& args);
CommandResult get_sync_settings(ShellContext& context, const CommandArgs& args);
CommandResult update_sync_settings(ShellContext& context, const CommandArgs& args);
CommandResult open_ranking_website(ShellContext& context, const CommandArgs& args);
CommandResult get_autostart_enabled(ShellContext& context, const CommandArgs& args);
CommandResult set_autostart_enabled(ShellContext& context, const CommandArgs& args);
CommandResult reload_overlay(ShellContext& context, const CommandArgs& args);
CommandResult show_overlay(ShellContext& context, const CommandArgs& args);
CommandResult hide_overlay(ShellContext& context, const CommandArgs& args);
CommandResult toggle_overlay(ShellContext& context, const CommandArgs& args);
CommandResult get_overlay_visible(ShellContext& context, const CommandArgs& args);
CommandResult open_overlay_devtools(ShellContext& context, const CommandArgs& args);
CommandResult open_logs_folder(ShellContext& context, const CommandArgs& args);

}  // namespace uvo::commands
