// Commands that read stored takes back for the interface.
#pragma once

namespace tavrin::commands {
class Dispatcher;

// load_session_events
void register_take_commands(Dispatcher& dispatcher);

}  // namespace tavrin::commands
