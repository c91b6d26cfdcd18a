#pragma once

#include "commands/dispatcher.hpp"

namespace tavrin::updates {

// check_for_app_update {manual}, install_app_update.
void register_update_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::updates
