// The release organizer's commands: listing every release and saving one whole.
#pragma once

namespace tavrin::commands {
class Dispatcher;
}

namespace tavrin::releases {

void register_release_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::releases
