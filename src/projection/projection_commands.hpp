// The interface's commands over a take's projection: materialise it, and read back its set,
// parameter changes and note edits.
#pragma once

namespace tavrin::commands {
class Dispatcher;

void register_projection_commands(Dispatcher& dispatcher);

}  // namespace tavrin::commands
