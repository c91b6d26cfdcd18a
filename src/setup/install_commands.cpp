/*
 * Connects the setup functions to the command dispatcher and turns their results into JSON. Each
 * handler that needs the installer's folders resolves them anew through install_places, so no
 * paths are kept between calls. Handlers with a target folder read it from the arguments first and
 * return that error before any setup work starts. Structured replies are built as ordered_json,
 * which keeps keys in the order they are written here.
 */
#include "setup/install_commands.hpp"

#include "commands/args.hpp"
#include "setup/install_prefs.hpp"
#include "setup/script_install.hpp"

namespace tavrin::setup {
namespace {

using nlohmann::ordered_json;

// Keeps the key in the reply with a null value, so a reader need not tell a missing key from an
// absent value.
ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

}  // namespace

std::string detection_json(const InstallDetection& detection, const std::optional<NewerScriptReplaced>& replaced,
                           const std::optional<ScriptRepairFailed>& failed) {
  // Starts as an explicit array so that no candidates gives [] and not null.
  ordered_json candidates = ordered_json::array();
  for (const auto& target : detection.candidates)
    candidates.push_back(ordered_json{{"path", target.path}, {"exists", target.exists}});
  // A braced list whose items are all pairs starting with a string becomes a JSON object; an item
  // of another shape would turn the whole reply into an array.
  ordered_json reply = {
      {"candidates", std::move(candidates)},
      {"recommended", optional_text(detection.recommended)},
      {"installed_dir", optional_text(detection.installed_dir)},
      {"unavailable_remembered_root", optional_text(detection.unavailable_remembered_root)},
      {"script_version", optional_text(detection.script_version)},
      {"installed_script_version", optional_text(detection.installed_script_version)},
      {"replaced_at_startup", replaced ? ordered_json{{"installed_dir", replaced->installed_dir},
                                                      {"replaced", replaced->replaced_version},
                                                      {"shipped", replaced->shipped_version}}
                                       : ordered_json(nullptr)},
      {"repair_failed_at_startup",
       failed ? ordered_json{{"installed_dir", failed->installed_dir}, {"reason", failed->reason}} : ordered_json(nullptr)},
  };
  // Paths on Linux may hold bytes that are not UTF-8; the replace handler substitutes them where
  // the default would throw and lose the reply.
  return reply.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void register_install_commands(commands::Dispatcher& dispatcher) {
  using commands::CommandEnv;
  using commands::CommandResult;
  using commands::json;

  dispatcher.add("complete_onboarding", [](const json&, CommandEnv& env) -> CommandResult {
    // Only the failure carries a text; success has no data to return and answers null.
    if (auto done = complete_onboarding(install_places(env.app)); !done) return commands::fail(done.error());
    return commands::ok_null();
  });
  dispatcher.add("is_onboarding_complete", [](const json&, CommandEnv& env) -> CommandResult {
    return commands::ok(json(load_install_prefs(install_places(env.app)).onboarding_complete));
  });
  dispatcher.add("detect_bridge_install_targets", [](const json&, CommandEnv& env) -> CommandResult {
    return commands::CommandReply{
        detection_json(detect_bridge_install_targets(install_places(env.app)), replaced_this_run(),
                       repair_failed_this_run())};
  });
  dispatcher.add("install_bridge", [](const json& args, CommandEnv& env) -> CommandResult {
    auto root = commands::path_arg(args, "install_bridge", "targetRoot");
    // The argument error is already in the command's error type and is passed on unchanged, while
    // the installer's own error goes through commands::fail.
    if (!root) return std::unexpected(root.error());
    auto result = install_bridge(install_places(env.app), *root);
    if (!result) return commands::fail(result.error());
    ordered_json reply = {{"installed_dir", result->installed_dir},
                          {"files", result->files},
                          {"removed", result->removed},
                          {"script_version", optional_text(result->script_version)}};
    return commands::CommandReply{reply.dump(-1, ' ', false, ordered_json::error_handler_t::replace)};
  });
  dispatcher.add("is_remote_script_installed", [](const json& args, CommandEnv&) -> CommandResult {
    auto root = commands::path_arg(args, "is_remote_script_installed", "targetRoot");
    if (!root) return std::unexpected(root.error());
    // Works from the given root alone, so this handler needs no environment and leaves that
    // parameter unnamed.
    auto status = is_remote_script_installed(*root);
    ordered_json reply = {{"installed", status.installed},
                          {"install_dir", status.install_dir},
                          {"script_version", optional_text(status.script_version)}};
    return commands::CommandReply{reply.dump(-1, ' ', false, ordered_json::error_handler_t::replace)};
  });
}

}  // namespace tavrin::setup
