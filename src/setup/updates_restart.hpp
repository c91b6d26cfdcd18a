// The updater's state as the program registers it: the build's feed and key, and a restart that
// starts the new program with this run's arguments.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "setup/updates.hpp"
#include "shell/app_context.hpp"

namespace tavrin::updates {

std::shared_ptr<UpdaterState> program_updater_state(const config::UpdaterSettings& settings,
                                                    std::vector<std::string> arguments);

// On the main thread: logs flushed, every descriptor marked close-on-exec (so the new process
// finds its ports free), then `program` replaces this process. Returns only the reason it could not.
std::string restart_into(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// After a successful start of an installed copy: the versions it replaced are removed.
void forget_replaced_versions();

}  // namespace tavrin::updates
