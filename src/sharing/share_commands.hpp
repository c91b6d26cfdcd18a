// Release sharing's commands: publishing (prepare, cancel, commit, status), turning a link off,
// and phones. Each failure reaches the interface as a ShareError object.
#pragma once

namespace tavrin::commands {
class Dispatcher;
}

namespace tavrin::share_commands {

void register_share_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::share_commands
