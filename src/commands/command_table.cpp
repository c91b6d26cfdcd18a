/*
 * Looks a command up by walking the table from its first entry.
 */
#include "commands/command_table.hpp"

namespace tavrin::commands {

std::optional<CommandSpec> find_command(std::string_view name) {
  for (const auto& spec : COMMAND_TABLE)
    if (spec.name == name) return spec;
  return std::nullopt;
}

}  // namespace tavrin::commands
