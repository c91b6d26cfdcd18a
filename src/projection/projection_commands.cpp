#include "projection/projection_commands.hpp"

#include <mutex>

#include "capture/library_access.hpp"
#include "commands/args.hpp"
#include "core/command_error.hpp"
#include "projection/materialize.hpp"
#include "projection/projection_reads.hpp"

namespace tavrin::commands {
namespace {

enum class Access { Read, Write };

// Runs one storage call, a read on the read path or a write under the storage lock for the
// whole call; failures are coded once.
template <class Call, class Reply>
CommandResult with_storage(const json& args, CommandEnv& env, Access access, std::string_view command,
                           std::string_view code, std::string_view action, Call call, Reply reply) {
  auto session_id = arg<std::string>(args, command, "sessionId");
  if (!session_id) return std::unexpected(session_id.error());
  auto run = [&](const StorageState& state) { return call(state, *session_id); };
  auto result = access == Access::Write ? write_library(*env.app.storage, run) : read_library(*env.app.storage, run);
  if (!result) return fail(ctx(result.error(), code, action));
  return reply(*result);
}

CommandResult materialize_session_schema(const json& args, CommandEnv& env) {
  return with_storage(
      args, env, Access::Write, "materialize_session_schema", "SCHEMA_BUILD", "Building the session record",
      [](const StorageState& s, const std::string& id) -> std::expected<bool, std::string> {
        auto done = storage::materialize_session_schema(s, id);
        if (!done) return std::unexpected(done.error());
        return true;
      },
      [](bool) { return ok_null(); });
}

CommandResult get_project_schema(const json& args, CommandEnv& env) {
  return with_storage(
      args, env, Access::Read, "get_project_schema", "SCHEMA_READ", "Reading the session record",
      [](const StorageState& s, const std::string& id) { return storage::get_project_schema(s, id); },
      [](const schema_projection::ProjectSchema& schema) -> CommandResult {
        return CommandReply{schema_projection::to_json_text(schema)};
      });
}

CommandResult get_parameter_changes(const json& args, CommandEnv& env) {
  return with_storage(
      args, env, Access::Read, "get_parameter_changes", "PARAMETER_CHANGES_READ", "Reading parameter changes",
      [](const StorageState& s, const std::string& id) { return storage::get_parameter_changes(s, id); },
      [](const std::vector<schema_projection::ParameterChange>& changes) -> CommandResult {
        return CommandReply{schema_projection::to_json_text(changes)};
      });
}

CommandResult get_note_edits(const json& args, CommandEnv& env) {
  return with_storage(
      args, env, Access::Read, "get_note_edits", "NOTE_EDITS_READ", "Reading MIDI note edits",
      [](const StorageState& s, const std::string& id) { return storage::get_note_edits(s, id); },
      [](const std::vector<schema_projection::NoteEdit>& edits) -> CommandResult {
        return CommandReply{schema_projection::to_json_text(edits)};
      });
}

}  // namespace

void register_projection_commands(Dispatcher& dispatcher) {
  dispatcher.add("materialize_session_schema", materialize_session_schema);
  dispatcher.add("get_project_schema", get_project_schema);
  dispatcher.add("get_parameter_changes", get_parameter_changes);
  dispatcher.add("get_note_edits", get_note_edits);
}

}  // namespace tavrin::commands
