// The commands of first-run setup and the control-surface installer.
#pragma once

#include <string>

#include "commands/dispatcher.hpp"
#include "setup/install_targets.hpp"

namespace tavrin::setup {

// The detection reply with every key present (absent values as null), in field order.
std::string detection_json(const InstallDetection& detection);

void register_install_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::setup
