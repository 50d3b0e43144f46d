// Uvo Desktop: a tray widget with the user's coding-assistant usage and ranking.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/data_folder.hpp"
#include "common/descriptor_limit.hpp"
#include "common/instance_lock.hpp"
#include "common/log.hpp"
#include "common/task_pool.hpp"
#include "refresh/recompute.hpp"
#include "runtime/app.hpp"
#include "shell/context_thread.hpp"
#include "shell/core/app_state.hpp"
#include "shell/core/dispatcher.hpp"
#include "shell/core/env_file.hpp"
#include "shell/core/process_launch.hpp"
#include "shell/desktop_platform.hpp"
#include "shell/developer_console.hpp"
#include "shell/setup.hpp"

int main() {
  using namespace uvo;

  // Log lines go to standard output; a closed pipe there must not end the program.
  ignore_broken_pipes();

  load_env_file();
  raise_descriptor_limit();

  // One instance per data folder (a login start plus a manual one would otherwise show two
  // widgets and overwrite each other's files), settled before anything there is read or written,
  // and after the environment file, which may move the home folder.
  const std::filesystem::path data = data_folder();
  const InstanceLock instance(data);
  if (instance.outcome() == InstanceLock::Outcome::kHeldElsewhere) {
    log::info(log::kAppTarget,
              "Another instance is already running for " + data.string() + "; exiting");
    return 0;
  }
  if (instance.outcome() == InstanceLock::Outcome::kUnavailable) {
    log::warn(log::kAppTarget,
              "Cannot lock " + data.string() + " against a second instance: " + instance.error());
  }

  runtime::AppBuilder builder;

  EngineHandles engines;
  engines.metrics = std::make_shared<PoisonMutex<MetricsEngine>>();
  engines.points = std::make_shared<PoisonMutex<PointsEngine>>(PointsEngine::load());
  // A new identity logs its line now; the logger holds it for the log files until they open.
  engines.ranking = std::make_shared<PoisonMutex<RankingEngine>>(RankingEngine::load_or_create());

  const auto app_state = std::make_shared<AppState>();
  builder.manage(app_state).manage(engines.metrics).manage(engines.points).manage(engines.ranking);

  // The async runtime of the page commands and of the sync request.
  const std::shared_ptr<TaskSpawner> tasks = std::make_shared<TaskPool>();

  builder.setup(
      [engines, tasks](runtime::App& app) { return shell::setup_app(app, engines, tasks); });
  builder.plugin(runtime::AutostartPlugin{})
      .plugin(runtime::LogPlugin{log::Level::Info})
      .plugin(runtime::GlobalShortcutPlugin{shell::on_global_shortcut});

  // Commands reach the desktop through the application, which exists only after build().
  auto context = std::make_shared<ShellContext>();
  context->engines = engines;
  context->tasks = tasks;
  builder.invoke_handler([context](runtime::Invocation call) {
    runtime::Responder responder = call.responder;
    return dispatch_command(
        *context, call.command, std::move(call.args_json),
        [responder](CommandResult result) { responder.respond(std::move(result)); });
  });

  runtime::AppContext app_context = shell::build_app_context_on_large_stack();

  auto app = builder.build(std::move(app_context));
  if (!app) {
    std::fprintf(stderr, "error while building the application: %s\n", app.error().c_str());
    return 101;
  }
  shell::apply_page_console_switch(*app.value());
  static shell::AppShellPlatform platform(*app.value(), app_state);
  context->platform = &platform;
  app.value()->run();
}
