// The command that imports a share bundle into the release organizer.
#pragma once

namespace tavrin::commands {
class Dispatcher;
}

namespace tavrin::share_import {

void register_share_import_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::share_import
