/*
 * Runs an import in a fixed order: find the assets folder, copy the bundle's audio into a new
 * folder there, then record the release in the library under the storage mutex. The files come
 * first, so a failed save must take the folder away again, while a failed open has left none
 * behind.
 */
#include "sharing/share_import_commands.hpp"

#include <mutex>

#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "commands/args.hpp"
#include "core/command_error.hpp"
#include "releases/release_json.hpp"
#include "releases/release_store.hpp"
#include "sharing/share_import.hpp"

namespace tavrin::share_import {
namespace {

using commands::CommandEnv;
using commands::CommandResult;
using commands::json;

// The storage lock is held only to find the assets folder and for the save, never while the
// bundle's audio is copied.
CommandResult import_command(const json& args, CommandEnv& env) {
  auto zip_path = commands::path_arg(args, "import_shared_release", "zipPath");
  if (!zip_path) return std::unexpected(zip_path.error());
  auto assets_dir = library_settings(*env.app.storage).organizer_assets_dir();
  if (!assets_dir) return commands::fail(std::move(assets_dir.error()));

  auto release = open_shared_release(*assets_dir, *zip_path);
  if (!release) return commands::fail(std::move(release.error()));
  {
    std::lock_guard lock(env.app.storage->mutex);
    auto saved = releases::save_staged_import(env.app.storage->value, *release);
    if (!saved) {
      // `release->id` also names the folder under imports; without the saved record the copied
      // audio would stay on disk with no release to own it.
      remove_release_folder(*assets_dir, release->id);
      return commands::fail(ctx(saved.error(), SAVE_CODE, SAVE_ACTION));
    }
  }
  return commands::CommandReply{releases::to_json_text(*release)};
}

}  // namespace

void register_share_import_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("import_shared_release", import_command);
}

}  // namespace tavrin::share_import
