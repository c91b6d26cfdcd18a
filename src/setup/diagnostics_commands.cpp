/*
 * Answers the diagnostics command by resolving the program's folders, collecting the facts from
 * them and returning these as one line of JSON.
 */
#include "setup/diagnostics_commands.hpp"

#include "commands/args.hpp"
#include "setup/install_places.hpp"

namespace tavrin::diagnostics {

std::string facts_json(const DiagnosticFacts& facts) {
  nlohmann::ordered_json reply;
  reply["os"] = facts.os;
  reply["arch"] = facts.arch;
  reply["library_bytes"] = facts.library_bytes ? nlohmann::ordered_json(*facts.library_bytes) : nullptr;
  reply["backend_log"] = facts.backend_log;
  // The replace handler swaps invalid UTF-8 for a replacement character; the default one would
  // throw.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void register_diagnostics_commands(commands::Dispatcher& dispatcher) {
  // Never fails: each fact has its own fallback.
  dispatcher.add("get_diagnostic_facts", [](const commands::json&, commands::CommandEnv& env) -> commands::CommandResult {
    auto app_data = setup::install_places(env.app).app_data_dir;
    // Drops the error text of an unresolved folder, which then leaves library_bytes null.
    auto sources = sources_from_environment(app_data ? std::optional(*app_data) : std::nullopt);
    return commands::CommandReply{facts_json(get_diagnostic_facts(sources))};
  });
}

}  // namespace tavrin::diagnostics
