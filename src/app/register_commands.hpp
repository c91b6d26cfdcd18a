// Plugs every module's commands into the dispatcher.
#pragma once

#include "commands/dispatcher.hpp"

namespace tavrin::commands {

void register_all_commands(Dispatcher& dispatcher);

}  // namespace tavrin::commands
