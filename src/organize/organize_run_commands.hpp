// The organize commands that change the disk or read what runs left behind: running a reviewed
// plan and cancelling it, the latest run and its undo, interrupted runs and their recovery.
#pragma once

namespace tavrin::commands {
class Dispatcher;
}

namespace tavrin::organize_execute {

void register_organize_run_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::organize_execute
