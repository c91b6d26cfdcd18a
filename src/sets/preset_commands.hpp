// The commands `get_als_presets` and `get_als_file_times`: answers only for sets that some
// stored take points to.
#pragma once

namespace tavrin::commands {
class Dispatcher;
void register_als_preset_commands(Dispatcher& dispatcher);
}  // namespace tavrin::commands
