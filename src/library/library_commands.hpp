// The project library's commands: projects (list, create, rename, archive, restore), project
// folders, takes (start, pick up, list, delete, relink, rename, move between projects), planner
// tasks, notebook pages and report reflections.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace tavrin {
struct AppState;
}
namespace tavrin::commands {
class Dispatcher;
}

namespace tavrin::library {

// Succeeds without a project id; otherwise refuses an id that names no unarchived project with
// "Project not found or archived: <id>". Takes and releases the storage lock itself.
std::expected<void, std::string> ensure_project_exists(AppState& app, const std::optional<std::string>& project_id);

void register_project_commands(commands::Dispatcher& dispatcher);
void register_take_lifecycle_commands(commands::Dispatcher& dispatcher);
void register_take_maintenance_commands(commands::Dispatcher& dispatcher);
// Connecting, rescanning and refreshing project folders; music-folder suggestions.
void register_folder_commands(commands::Dispatcher& dispatcher);

// Projects, takes and project folders: the four above.
void register_library_commands(commands::Dispatcher& dispatcher);

// The producer's own words and plans, each registered on its own.
void register_planner_commands(commands::Dispatcher& dispatcher);
void register_note_commands(commands::Dispatcher& dispatcher);
void register_reflection_commands(commands::Dispatcher& dispatcher);
void register_achievement_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::library
