// The shell's own services that the interface reaches as "plugin:<area>|<command>" keys (they never
// reach the dispatcher): app version, file dialogs, event subscription, opener, notification
// permission.
#pragma once

#include <string>

#include "shell/command_router.hpp"

namespace tavrin::shell {

inline constexpr const char* NO_DIALOGS_IN_BROWSER =
    "Native dialogs are not available in the browser mode; use the desktop window.";

// Runs on the command thread once the authority has let the key through; dialogs continue on the
// main thread. Replies exactly once. A granted key served here by nothing answers "not found".
void handle_shell_service(Door door, const config::CommandAuthority& authority, const std::string& name,
                          const std::string& body, ReplyFn reply);

}  // namespace tavrin::shell
