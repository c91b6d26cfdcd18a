/*
 * Connects the app updater to the command dispatcher by adding two commands, one that checks for
 * an update and one that installs it. Each handler fetches the shared UpdaterState, passes it to
 * the updater function and turns the outcome into a reply or an error. While an install runs, its
 * progress goes out separately as events.
 */
#include "setup/updates_commands.hpp"

#include <nlohmann/json.hpp>

#include "commands/args.hpp"
#include "setup/updates.hpp"
#include "shell/managed_state.hpp"

namespace tavrin::updates {

void register_update_commands(commands::Dispatcher& dispatcher) {
  using commands::CommandEnv;
  using commands::CommandReply;
  using commands::CommandResult;
  using commands::json;

  dispatcher.add("check_for_app_update", [](const json& args, CommandEnv&) -> CommandResult {
    auto manual = commands::arg<bool>(args, "check_for_app_update", "manual");
    if (!manual) return std::unexpected(manual.error());
    // Looked up on each call rather than at registration, so the commands can be added before the
    // state exists.
    auto state = shell::managed<UpdaterState>("UpdaterState", "state", "check_for_app_update");
    if (!state) return commands::fail(state.error());
    auto status = check_for_app_update(**state, *manual);
    if (!status) return commands::fail(status.error());
    return CommandReply{to_json(*status)};
  });

  dispatcher.add("install_app_update", [](const json&, CommandEnv& env) -> CommandResult {
    auto state = shell::managed<UpdaterState>("UpdaterState", "state", "install_app_update");
    if (!state) return commands::fail(state.error());
    // The callback holds env by reference, so it must not be called after this handler returns.
    auto installed = install_app_update(**state, [&env](const UpdateProgress& progress) {
      env.events.emit(PROGRESS_EVENT, to_json(progress));
    });
    if (!installed) return commands::fail(installed.error());
    return commands::ok(json(*installed));
  });
}

}  // namespace tavrin::updates
