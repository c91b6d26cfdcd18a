/*
 * Registers the load_session_events command, whose handler reads one stored take and replies with
 * its JSON text.
 */
#include "capture/take_commands.hpp"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "capture/take_reader.hpp"
#include "commands/args.hpp"
#include "shell/console.hpp"

namespace tavrin::commands {
namespace {

CommandResult load_session_events(const json& args, CommandEnv& env) {
  auto session_id = arg<std::string>(args, "load_session_events", "sessionId");
  // A failed argument returns its own error before the library is read.
  if (!session_id) return std::unexpected(session_id.error());
  ReadLibrary reading(*env.app.storage);
  auto session = storage::load_session(reading.state, *session_id);
  // The reader's texts already name what failed; they go to the interface unchanged.
  if (!session) return fail(session.error());
  // Reached only after a successful load, so the logged count matches the events in the reply.
  shell::print_line(fmt::format("COMMAND load_session_events called -> session_id: {}, {} events", *session_id,
                                 session->events.size()));
  return CommandReply{to_json_text(*session)};
}

}  // namespace

// The name given here is the one the handler passes to arg; keep the two alike.
void register_take_commands(Dispatcher& dispatcher) { dispatcher.add("load_session_events", load_session_events); }

}  // namespace tavrin::commands
