// The release organizer's commands: listing releases, saving and deleting one, moving a mix to
// another release, and reading a mix's audio file.
#pragma once

namespace tavrin::commands {
class Dispatcher;
}

namespace tavrin::releases {

void register_release_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::releases
