/*
 * Connects the open-with-Live switch to the command dispatcher. Both commands find the app data
 * folder anew on each call and work on the launch file there, so no setting is cached here. A
 * missing folder ends either command with an error before the file is touched.
 */
#include "setup/launch_commands.hpp"

#include "commands/args.hpp"
#include "core/command_error.hpp"
#include "setup/install_places.hpp"
#include "setup/launch_with_ableton.hpp"

namespace tavrin::setup {

void register_launch_commands(commands::Dispatcher& dispatcher) {
  using commands::CommandEnv;
  using commands::CommandResult;
  using commands::json;

  dispatcher.add("get_open_with_ableton", [](const json&, CommandEnv& env) -> CommandResult {
    auto app_data = ctx(install_places(env.app).app_data_dir, "APP_DATA_DIR", "Finding Tavrin's settings folder");
    if (!app_data) return commands::fail(app_data.error());
    return commands::ok(json(launch_with_ableton::read(*app_data).open_with_ableton));
  });
  dispatcher.add("set_open_with_ableton", [](const json& args, CommandEnv& env) -> CommandResult {
    auto enabled = commands::arg<bool>(args, "set_open_with_ableton", "enabled");
    if (!enabled) return std::unexpected(enabled.error());
    auto app_data = ctx(install_places(env.app).app_data_dir, "APP_DATA_DIR", "Finding Tavrin's settings folder");
    if (!app_data) return commands::fail(app_data.error());
    // The whole file is read first because write replaces all of it; starting from an empty
    // LaunchFile would erase the stored executable path.
    auto file = launch_with_ableton::read(*app_data);
    file.open_with_ableton = *enabled;
    if (auto written = launch_with_ableton::write(*app_data, file); !written)
      return commands::fail(ctx(written.error(), "SETTINGS_WRITE", "Saving the open-with-Ableton setting"));
    return commands::ok(json(*enabled));
  });
}

}  // namespace tavrin::setup
