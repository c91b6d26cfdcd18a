/*
 * Answers list_project_als_files by following the project id to its stored path, the path to a
 * folder and the folder to its sets, and replies with compact JSON rows, an empty array when there
 * is no path or folder.
 */
#include "sets/set_listing_commands.hpp"

#include <mutex>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "commands/args.hpp"
#include "library/project_store.hpp"
#include "organize/organize_folder.hpp"

namespace tavrin::als_listing {
namespace {

using commands::CommandEnv;
using commands::CommandResult;
using commands::fail;
using commands::json;

// The project's stored folder or set path, read on the read path: listing a folder (perhaps on
// a slow or sleeping drive) must never keep capture from storing events.
std::expected<std::optional<std::string>, std::string> stored_path(AppState& app, const std::string& project_id) {
  // The read access ends with this function, before the caller touches the folder on disk.
  ReadLibrary reading(*app.storage);
  return storage::project_ableton_path(reading.state, project_id);
}

CommandResult list_project_als_files(const json& args, CommandEnv& env) {
  auto project_id = commands::arg<std::string>(args, "list_project_als_files", "projectId");
  if (!project_id) return std::unexpected(project_id.error());
  auto path = stored_path(env.app, *project_id);
  if (!path) return fail(path.error());
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  if (*path) {
    if (auto folder = organize_folder_of(**path)) {
      for (const auto& file : set_listing::list_als_files(*folder)) rows.push_back(info_of(file));
    }
  }
  // Invalid UTF-8 is replaced here, since the default error handler would throw out of the
  // command.
  return commands::CommandReply{rows.dump(-1, ' ', false, json::error_handler_t::replace)};
}

}  // namespace

AlsFileInfo info_of(const set_listing::AlsFile& file) { return AlsFileInfo{file.name, file.path}; }

void to_json(nlohmann::ordered_json& out, const AlsFileInfo& info) {
  // An ordered object keeps its keys as inserted, so a row reads name, then path.
  out = nlohmann::ordered_json::object();
  out["name"] = info.name;
  out["path"] = info.path;
}

void register_als_listing_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("list_project_als_files", list_project_als_files);
}

}  // namespace tavrin::als_listing
