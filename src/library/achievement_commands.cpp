// The achievement facts as a command, read on the read path.
#include <filesystem>
#include <mutex>
#include <optional>

#include "capture/library_access.hpp"
#include "commands/args.hpp"
#include "core/command_error.hpp"
#include "library/achievements.hpp"
#include "library/library_commands.hpp"

namespace tavrin::library {
namespace {

using commands::CommandEnv;
using commands::CommandResult;
using commands::fail;

// The facts of the last read, kept for the next: one read at a time, of the library it was made
// from (a library opened in its place starts again).
struct Kept {
  std::mutex mutex;
  std::optional<std::filesystem::path> library;
  achievements::KeptFacts facts;
};

std::expected<achievements::AchievementFacts, std::string> read_facts(CommandEnv& env) {
  ReadLibrary reading(*env.app.storage);
  auto connection = reading.state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  static Kept kept;
  std::lock_guard lock(kept.mutex);
  if (kept.library != reading.state.db_path) {
    kept.facts.forget();
    kept.library = reading.state.db_path;
  }
  // A first read goes over a long library's every event, and is asked for at start: a Report
  // opened meanwhile would otherwise read with one slot fewer.
  return achievements::achievement_facts(*connection, [&] { reading.slot.make_way_for_awaited_reads(); }, kept.facts);
}

CommandResult get_achievement_facts(const commands::json&, CommandEnv& env) {
  auto facts = read_facts(env);
  if (!facts) return fail(ctx(facts.error(), "ACHIEVEMENTS_READ", "Reading achievements"));
  return commands::CommandReply{achievements::to_json_text(*facts)};
}

}  // namespace

void register_achievement_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("get_achievement_facts", get_achievement_facts);
}

}  // namespace tavrin::library
