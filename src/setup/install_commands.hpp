// The commands of first-run setup and the control-surface installer.
#pragma once

#include <optional>
#include <string>

#include "commands/dispatcher.hpp"
#include "setup/install_targets.hpp"
#include "setup/script_install.hpp"

namespace tavrin::setup {

// The detection reply with every key present (absent values as null), in field order, the newer
// copy this run's start-up repair replaced and the copy it could not rewrite.
std::string detection_json(const InstallDetection& detection, const std::optional<NewerScriptReplaced>& replaced = {},
                           const std::optional<ScriptRepairFailed>& failed = {});

void register_install_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::setup
