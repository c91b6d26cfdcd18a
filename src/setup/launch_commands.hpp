// The commands of the open-with-Live switch.
#pragma once

#include "commands/dispatcher.hpp"

namespace tavrin::setup {

void register_launch_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::setup
