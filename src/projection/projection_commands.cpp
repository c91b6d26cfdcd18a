/*
 * Answers four commands about a take's projection, each taking one `sessionId` argument. One has
 * the projection made ready for reading and replies with null; the other three read storage and
 * reply with JSON text. Those three share a helper that checks the argument, runs the read and
 * codes a failure, so each supplies just its wording, its storage call and its JSON writer.
 */
#include "projection/projection_commands.hpp"

#include <mutex>

#include "capture/library_access.hpp"
#include "commands/args.hpp"
#include "core/command_error.hpp"
#include "projection/projection_reads.hpp"
#include "projection/stepped_build.hpp"

namespace tavrin::commands {
namespace {

// Runs one storage read on the read path; failures are coded once.
template <class Call, class Reply>
CommandResult with_storage(const json& args, CommandEnv& env, std::string_view command, std::string_view code,
                           std::string_view action, Call call, Reply reply) {
  auto session_id = arg<std::string>(args, command, "sessionId");
  if (!session_id) return std::unexpected(session_id.error());
  // The lambda borrows `session_id` from this frame, which is sound because its result is returned
  // here and so it has finished by then.
  auto result = read_library(*env.app.storage, [&](const StorageState& state) { return call(state, *session_id); });
  if (!result) return fail(ctx(result.error(), code, action));
  // The JSON text is built after read_library has returned, so the storage call covers the read
  // alone.
  return reply(*result);
}

// Built by the background worker, a bounded step at a time, so capture never waits long behind it.
CommandResult materialize_session_schema(const json& args, CommandEnv& env) {
  auto session_id = arg<std::string>(args, "materialize_session_schema", "sessionId");
  if (!session_id) return std::unexpected(session_id.error());
  auto way = storage::give_way_to_capture(env.app.metrics, env.app.derived);
  // Success carries no data: the reply is null, and the records themselves are fetched with the
  // read commands.
  if (auto done = storage::projection_ready_for_read(*env.app.storage, *session_id, way); !done)
    return fail(ctx(done.error(), "SCHEMA_BUILD", "Building the session record"));
  return ok_null();
}

CommandResult get_project_schema(const json& args, CommandEnv& env) {
  return with_storage(
      args, env, "get_project_schema", "SCHEMA_READ", "Reading the session record",
      [](const StorageState& s, const std::string& id) { return storage::get_project_schema(s, id); },
      [](const schema_projection::ProjectSchema& schema) -> CommandResult {
        return CommandReply{schema_projection::to_json_text(schema)};
      });
}

CommandResult get_parameter_changes(const json& args, CommandEnv& env) {
  return with_storage(
      args, env, "get_parameter_changes", "PARAMETER_CHANGES_READ", "Reading parameter changes",
      [](const StorageState& s, const std::string& id) { return storage::get_parameter_changes(s, id); },
      [](const std::vector<schema_projection::ParameterChange>& changes) -> CommandResult {
        return CommandReply{schema_projection::to_json_text(changes)};
      });
}

CommandResult get_note_edits(const json& args, CommandEnv& env) {
  return with_storage(
      args, env, "get_note_edits", "NOTE_EDITS_READ", "Reading MIDI note edits",
      [](const StorageState& s, const std::string& id) { return storage::get_note_edits(s, id); },
      [](const std::vector<schema_projection::NoteEdit>& edits) -> CommandResult {
        return CommandReply{schema_projection::to_json_text(edits)};
      });
}

}  // namespace

void register_projection_commands(Dispatcher& dispatcher) {
  // Each name is written again inside its handler, where it is passed to the argument reader, so a
  // rename has to touch both places.
  dispatcher.add("materialize_session_schema", materialize_session_schema);
  dispatcher.add("get_project_schema", get_project_schema);
  dispatcher.add("get_parameter_changes", get_parameter_changes);
  dispatcher.add("get_note_edits", get_note_edits);
}

}  // namespace tavrin::commands
