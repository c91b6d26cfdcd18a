// The folder organizer's planning commands: the suggested songs of a folder, the library folders
// worth organizing, and the reviewed plan.
#pragma once

namespace tavrin::commands {
class Dispatcher;
}

namespace tavrin::organize_projects {

// Registers `list_organize_candidates`, `organize_folder_summaries` and `plan_organize_projects`.
void register_organize_plan_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::organize_projects
