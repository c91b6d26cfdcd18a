/*
 * Turns JSON command arguments into project store calls and store results into replies. Each
 * handler reads its arguments first and returns their errors before storage is touched, then runs
 * the store call as a lambda through a wrapper that is given an error code and a phrase for the
 * action. The rules about names, open takes and shared folders live in the store, not here. The
 * handlers become reachable once the register functions have added them to a dispatcher.
 */
#include <algorithm>
#include <mutex>

#include "capture/app_state.hpp"
#include "commands/args.hpp"
#include "core/command_error.hpp"
#include "library/library_commands.hpp"
#include "library/project_store.hpp"
#include "library/storage_call.hpp"

namespace tavrin::library {
namespace {

using commands::CommandEnv;
using commands::CommandResult;
using commands::fail;
using commands::json;

CommandResult list_projects(const json& args, CommandEnv& env) {
  auto include_archived = commands::optional_arg<bool>(args, "list_projects", "includeArchived");
  // Two layers: the outer one holds an argument error, the inner one is empty when the argument
  // was left out, which lists active projects only.
  if (!include_archived) return std::unexpected(include_archived.error());
  auto projects = coded_read_call(env, "PROJECTS_LIST", "Reading your projects", [&](const StorageState& state) {
    return storage::list_projects(state, include_archived->value_or(false));
  });
  if (!projects) return fail(projects.error());
  // The list is already rendered as JSON text, so it goes into the reply directly instead of
  // through `commands::ok`.
  return commands::CommandReply{to_json_text(*projects)};
}

// The name is passed on as received; the store cleans it and refuses an empty one. The reply is
// the new id alone.
CommandResult create_project(const json& args, CommandEnv& env) {
  auto name = commands::arg<std::string>(args, "create_project", "displayName");
  if (!name) return std::unexpected(name.error());
  auto id = coded_storage_call(env, "PROJECT_CREATE", "Creating the project",
                         [&](const StorageState& state) { return storage::create_project(state, *name); });
  if (!id) return fail(id.error());
  return commands::ok(json(*id));
}

CommandResult rename_project(const json& args, CommandEnv& env) {
  auto id = commands::arg<std::string>(args, "rename_project", "projectId");
  // The id is checked before the name, so when both are bad the caller hears about the id.
  if (!id) return std::unexpected(id.error());
  auto name = commands::arg<std::string>(args, "rename_project", "displayName");
  if (!name) return std::unexpected(name.error());
  auto done = coded_storage_call(env, "PROJECT_RENAME", "Renaming the project",
                           [&](const StorageState& state) { return storage::rename_project(state, *id, *name); });
  if (!done) return fail(done.error());
  return commands::ok_null();
}

CommandResult archive_project(const json& args, CommandEnv& env) {
  auto id = commands::arg<std::string>(args, "archive_project", "projectId");
  if (!id) return std::unexpected(id.error());
  // The store refuses this while a take of the project has no end time.
  auto done = coded_storage_call(env, "PROJECT_ARCHIVE", "Archiving the project",
                           [&](const StorageState& state) { return storage::archive_project(state, *id); });
  if (!done) return fail(done.error());
  return commands::ok_null();
}

CommandResult unarchive_project(const json& args, CommandEnv& env) {
  auto id = commands::arg<std::string>(args, "unarchive_project", "projectId");
  if (!id) return std::unexpected(id.error());
  // Fails for a project that is not archived, and when another active project holds the same
  // folder path.
  auto done = coded_storage_call(env, "PROJECT_UNARCHIVE", "Restoring the project",
                           [&](const StorageState& state) { return storage::unarchive_project(state, *id); });
  if (!done) return fail(done.error());
  return commands::ok_null();
}

}  // namespace

// No project id passes without reading storage. The lookup lists active projects only, so an
// archived id fails with the same message as an unknown one, while a failed read keeps its own
// error.
std::expected<void, std::string> ensure_project_exists(AppState& app, const std::optional<std::string>& project_id) {
  if (!project_id) return {};
  auto projects =
      read_library(*app.storage, [](const StorageState& state) { return storage::list_projects(state, false); });
  if (!projects) return std::unexpected(projects.error());
  bool found = std::any_of(projects->begin(), projects->end(),
                           [&](const SavedProject& project) { return project.id == *project_id; });
  if (!found) return std::unexpected("Project not found or archived: " + *project_id);
  return {};
}

void register_project_commands(commands::Dispatcher& dispatcher) {
  // These names are repeated as the command name in each handler's argument calls, so a rename has
  // to change both.
  dispatcher.add("list_projects", list_projects);
  dispatcher.add("create_project", create_project);
  dispatcher.add("rename_project", rename_project);
  dispatcher.add("archive_project", archive_project);
  dispatcher.add("unarchive_project", unarchive_project);
}

// Adds the project commands together with the take and folder commands, so one call covers the
// library.
void register_library_commands(commands::Dispatcher& dispatcher) {
  register_project_commands(dispatcher);
  register_take_lifecycle_commands(dispatcher);
  register_take_maintenance_commands(dispatcher);
  register_folder_commands(dispatcher);
}

}  // namespace tavrin::library
