// The achievement facts as a command: the storage lock is held only to copy the handle; the
// reads run on a connection of their own.
#include <mutex>

#include "capture/app_state.hpp"
#include "commands/args.hpp"
#include "core/command_error.hpp"
#include "library/achievements.hpp"
#include "library/library_commands.hpp"

namespace tavrin::library {
namespace {

using commands::CommandEnv;
using commands::CommandResult;
using commands::fail;

CommandResult get_achievement_facts(const commands::json&, CommandEnv& env) {
  StorageState storage;
  {
    std::lock_guard lock(env.app.storage->mutex);
    storage = env.app.storage->value;
  }
  auto coded = [](const std::string& error) { return fail(ctx(error, "ACHIEVEMENTS_READ", "Reading achievements")); };
  auto connection = storage.open_connection();
  if (!connection) return coded(connection.error());
  auto facts = achievements::achievement_facts(*connection);
  if (!facts) return coded(facts.error());
  return commands::CommandReply{achievements::to_json_text(*facts)};
}

}  // namespace

void register_achievement_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("get_achievement_facts", get_achievement_facts);
}

}  // namespace tavrin::library
