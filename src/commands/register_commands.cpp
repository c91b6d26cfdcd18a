#include "commands/register_commands.hpp"

#include "als/als_presets.hpp"

namespace tavrin::commands {

// Each module that offers commands exposes one `register_<module>_commands(Dispatcher&)`
// and is listed here; a command of the table that nobody registers answers "not found".
void register_all_commands(Dispatcher& dispatcher) {
  register_als_presets_commands(dispatcher);
}

}  // namespace tavrin::commands
