// Project-folder commands: connect a folder (one project, or import the projects inside it),
// rescan a project's folder, refresh folder facts, and suggest a music folder. All run as tasks,
// so a long folder walk never holds up the command thread.
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "capture/take_links.hpp"
#include "commands/args.hpp"
#include "core/command_error.hpp"
#include "core/unicode_text.hpp"
#include "library/folder_rescan.hpp"
#include "library/folder_suggest.hpp"
#include "library/library_commands.hpp"
#include "library/project_folders.hpp"
#include "library/project_store.hpp"
#include "organize/organize_folder.hpp"
#include "setup/xdg_user_dirs.hpp"
#include "shell/platform_paths.hpp"

namespace tavrin::library {
namespace {

using commands::CommandEnv;
using commands::CommandResult;
using commands::fail;
using commands::json;

constexpr const char* SCAN_CODE = "PROJECT_FOLDER_SCAN";
constexpr const char* SCAN_ACTION = "Scanning the folder for sets";

// Returns the projects by value, so callers can go on to walk folders after the read has ended.
std::expected<std::vector<SavedProject>, std::string> active_projects(CommandEnv& env) {
  return read_library(*env.app.storage, [](const StorageState& state) { return storage::list_projects(state, false); });
}

// Stores the folder as the project's source, then rescans the project. The lock covers the store
// alone and is released before the rescan, which is given the whole storage and may walk a long
// folder.
CommandResult connect_to_project(CommandEnv& env, const std::string& path, const std::string& project_id) {
  const std::string name = display_name_from_path(path);
  {
    std::lock_guard lock(env.app.storage->mutex);
    auto set = storage::set_project_source(env.app.storage->value, project_id, name, path);
    if (!set) return fail(ctx(set.error(), "PROJECT_FOLDER_CONNECT", "Connecting the folder"));
  }
  // The new source stays stored even when its folder cannot be scanned.
  auto rescanned = rescan_project(*env.app.storage, project_id);
  if (!rescanned) return fail(ctx_file(rescanned.error(), SCAN_CODE, SCAN_ACTION, path));
  // One project was connected; import_folder likewise replies with a number of projects.
  return commands::ok(json(1));
}

// Finds the projects under the folder first, with no lock held, then imports them and rescans
// those that lie in the folders found. The import is stored before the rescans begin, so a rescan
// that fails ends the command with an error but leaves the imported projects in place.
CommandResult import_folder(CommandEnv& env, const std::string& path) {
  auto discovered = discover_ableton_projects(path);
  if (!discovered) return fail(discovered.error());
  if (discovered->empty()) return fail("No Ableton projects (.als) found in that folder.");
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& project : *discovered) entries.emplace_back(project.display_name, project.path);

  // Declared outside the locked block so that errors are answered after the lock is gone. Both
  // start out holding an empty value, not an error.
  std::expected<uint64_t, std::string> created;
  std::expected<std::vector<SavedProject>, std::string> projects;
  {
    std::lock_guard lock(env.app.storage->mutex);
    created = storage::import_projects(env.app.storage->value, entries);
    // Listed under the same lock as the import, so nobody else who takes this mutex can change the
    // projects in between. After a failed import the list is not read and stays empty, which is
    // why created is checked first below.
    if (created) projects = storage::list_projects(env.app.storage->value, false);
  }
  if (!created) return fail(created.error());
  if (!projects) return fail(projects.error());
  // Projects that existed before are rescanned too, so sets added since become takes.
  for (const auto& id : projects_in_folders(*projects, *discovered))
    if (auto rescanned = rescan_project(*env.app.storage, id); !rescanned)
      return fail(ctx(rescanned.error(), SCAN_CODE, SCAN_ACTION));
  // The count that import_projects returned, not the number of projects rescanned.
  return commands::ok(json(*created));
}

// With a projectId the folder becomes that project's source; without one, the projects inside it
// are imported. The path is trimmed before the empty test, so blank text is answered as no folder
// selected.
CommandResult connect_project_folder(const json& args, CommandEnv& env) {
  auto path = commands::path_arg(args, "connect_project_folder", "path");
  if (!path) return std::unexpected(path.error());
  auto project_id = commands::optional_arg<std::string>(args, "connect_project_folder", "projectId");
  if (!project_id) return std::unexpected(project_id.error());
  const std::string trimmed(unicode_text::trim(*path));
  if (trimmed.empty()) return fail("No folder selected.");
  // The outer dereference opens the expected, the inner one the optional id, which is read only
  // when present.
  return *project_id ? connect_to_project(env, trimmed, **project_id) : import_folder(env, trimmed);
}

CommandResult rescan_project_folder(const json& args, CommandEnv& env) {
  auto project_id = commands::arg<std::string>(args, "rescan_project_folder", "projectId");
  if (!project_id) return std::unexpected(project_id.error());
  auto added = rescan_project(*env.app.storage, *project_id);
  if (!added) return fail(ctx(added.error(), SCAN_CODE, SCAN_ACTION));
  return commands::ok(json(*added));
}

// Refreshes the folder facts of one project, or of all that active_projects returns when no
// projectId is given. A folder that cannot be found or scanned is counted and passed over, while a
// failed save ends the command; facts saved for earlier projects stay.
CommandResult refresh_project_folder_metadata(const json& args, CommandEnv& env) {
  auto project_id = commands::optional_arg<std::string>(args, "refresh_project_folder_metadata", "projectId");
  if (!project_id) return std::unexpected(project_id.error());
  auto projects = active_projects(env);
  if (!projects) return fail(projects.error());
  if (*project_id) {
    std::erase_if(*projects, [&](const SavedProject& project) { return project.id != **project_id; });
    // An unknown id is an error, whereas a library without projects simply replies with 0 and 0.
    if (projects->empty()) return fail("Project not found: " + **project_id);
  }
  uint64_t refreshed = 0;
  uint64_t unavailable = 0;
  for (const auto& project : *projects) {
    auto folder = project.ableton_path ? organize_folder_of(*project.ableton_path) : std::nullopt;
    if (!folder) {
      ++unavailable;
      continue;
    }
    // Scanned before the lock is taken, so a slow disk does not keep others from the storage. The
    // lock below is taken anew for each project and covers its save only.
    auto facts = scan_project_folder_metadata(*folder);
    if (!facts) {
      ++unavailable;  // the folder's old facts stay
      continue;
    }
    std::lock_guard lock(env.app.storage->mutex);
    if (auto saved = storage::save_project_folder_metadata(env.app.storage->value, project.id, *facts); !saved)
      return fail(saved.error());
    ++refreshed;
  }
  // The ordered form keeps refreshed before unavailable in the text; plain nlohmann json would
  // sort keys by name.
  nlohmann::ordered_json reply = {{"refreshed", refreshed}, {"unavailable", unavailable}};
  return commands::CommandReply{reply.dump()};
}

// Documents and Music from the desktop's user folders, else the usual names under home.
struct UserFolders {
  // All three stay empty when there is no home folder.
  std::optional<std::filesystem::path> documents, music, home;
};

UserFolders user_folders() {
  UserFolders folders;
  const std::filesystem::path home = shell::home_dir();
  if (home.empty()) return folders;
  folders.home = home;
  std::filesystem::path config = home / ".config";
  // Only an absolute path replaces ~/.config; an unset, empty or relative value is ignored.
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && value[0] == '/') config = value;
  // Stays empty when the file cannot be opened. Each folder is still looked up in it, and value_or
  // gives the usual name under home when no entry is found.
  std::string text;
  if (std::ifstream in(config / "user-dirs.dirs", std::ios::binary); in) {
    std::stringstream read;
    read << in.rdbuf();
    text = read.str();
  }
  folders.documents = setup::parse_user_dir(text, "DOCUMENTS", home).value_or(home / "Documents");
  folders.music = setup::parse_user_dir(text, "MUSIC", home).value_or(home / "Music");
  return folders;
}

// Gathers the project paths and the captured set paths in one library read, then suggests folders
// from them and the user's own places.
CommandResult suggest_music_folders(const json&, CommandEnv& env) {
  std::vector<std::string> project_paths;
  std::expected<std::vector<std::string>, std::string> captured;
  {
    // Held for this block only: the user folders are read from disk and the suggestions made after
    // the library is released.
    ReadLibrary reading(*env.app.storage);
    auto projects = storage::list_projects(reading.state, true);
    if (!projects) return fail(projects.error());
    for (const auto& project : *projects)
      if (project.ableton_path) project_paths.push_back(*project.ableton_path);
    captured = storage::captured_set_paths(reading.state);
  }
  if (!captured) return fail(captured.error());
  const UserFolders folders = user_folders();
  auto places = folder_suggest::usual_locations(folders.documents, folders.music, folders.home);
  return commands::CommandReply{folder_suggest::to_json_text(folder_suggest::suggest(*captured, places, project_paths))};
}

}  // namespace

// The three handlers that take arguments repeat their command name in the argument calls, so a
// rename has to change both places.
void register_folder_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("connect_project_folder", connect_project_folder);
  dispatcher.add("rescan_project_folder", rescan_project_folder);
  dispatcher.add("refresh_project_folder_metadata", refresh_project_folder_metadata);
  dispatcher.add("suggest_music_folders", suggest_music_folders);
}

}  // namespace tavrin::library
