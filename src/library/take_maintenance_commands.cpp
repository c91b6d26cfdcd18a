// Listing the stored takes and changing one of them: delete, relink to another set, rename,
// move into a project or out of every project.
#include <mutex>

#include <fmt/format.h>

#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "capture/saved_records.hpp"
#include "capture/take_lifecycle.hpp"
#include "capture/take_links.hpp"
#include "capture/take_reader.hpp"
#include "capture/take_store.hpp"
#include "commands/args.hpp"
#include "core/changed_line.hpp"
#include "core/command_error.hpp"
#include "library/library_commands.hpp"
#include "library/take_support.hpp"
#include "read_models/saved_views.hpp"

namespace tavrin::library {
namespace {

using commands::CommandEnv;
using commands::CommandResult;
using commands::fail;
using commands::json;

// The delete, relink, rename and project commands below reach stored takes through this helper, so
// each gets its StorageState from write_library. The operation's own result comes back unchanged,
// and each caller must test it before replying.
template <class Operation>
auto with_storage(CommandEnv& env, Operation operation) {
  return write_library(*env.app.storage, operation);
}

// The reading counterpart of with_storage, for operations that only look at the stored takes.
template <class Operation>
auto reading(CommandEnv& env, Operation operation) {
  return read_library(*env.app.storage, operation);
}

CommandResult list_saved_sessions(const json&, CommandEnv& env) {
  auto rows = reading(env, [](const StorageState& state) { return storage::saved_session_metadata(state, {}); });
  if (!rows) return fail(rows.error());
  // Polled by the interface: traced only when the answer's size changes.
  static ChangedLine traced;
  // The static keeps the last line between calls, and the line holds nothing but the count. With
  // 12 takes stored, deleting one and recording another between two polls still gives "-> 12
  // sessions", so nothing is printed.
  if (auto line = fmt::format("COMMAND list_saved_sessions called -> {} sessions", rows->size()); traced.differs(line))
    trace(line);
  return commands::CommandReply{to_json_text(*rows)};
}

// Deletes one stored take and replies with the status of the take in memory. Deleting any other
// take leaves the current one running and returns its status; deleting the current take also
// starts a new one, and the reply carries the new take's status.
CommandResult delete_saved_session(const json& args, CommandEnv& env) {
  auto session_id = commands::arg<std::string>(args, "delete_saved_session", "sessionId");
  if (!session_id) return std::unexpected(session_id.error());
  auto& app = env.app;
  SessionStatus current;
  {
    // The status is copied out and the lock ends with this block. It must not be held further
    // down, because begin_next_take locks the same mutex itself.
    std::lock_guard lock(app.session->mutex);
    current = app.session->value.status();
  }
  // With no take in memory the optional id is empty and equals no string, so the request counts as
  // deleting an archived take.
  const bool deletes_current = current.session_id == *session_id;

  // While another running copy owns capture, it may be writing into any open take (and
  // replacing our current take would start one here): those are refused, closed ones are not.
  if (auto owner = capture_listener::ensure_capture_owner(*app.metrics); !owner) {
    // The row is needed only to learn whether the take is still open, so it is read just in the
    // case where another copy owns capture.
    auto row = reading(env, [&](const StorageState& state) { return storage::saved_session(state, *session_id); });
    if (!row) return fail(row.error());
    // A row without an end time is an open take. An id with no stored row is not refused here but
    // goes on to delete_session; the current take is refused whatever its row says.
    if (deletes_current || (*row && !(*row)->ended_at_ms)) return fail(owner.error());
  }

  auto deleted = with_storage(env, [&](const StorageState& state) { return storage::delete_session(state, *session_id); });
  // A failed delete returns before the derived data, the saved views or the take in memory have
  // been touched.
  if (!deleted) return fail(deleted.error());
  // Its derived rows, in the derived file, are the worker's to remove.
  if (app.derived) app.derived->changed(*session_id);
  // Saved views are dropped before the two cases part, so both kinds of delete clear them.
  storage::SavedViews::forget_all(library_settings(*app.storage));
  if (!deletes_current) {
    trace(fmt::format("COMMAND delete_saved_session called -> deleted archived session_id: {}", *session_id));
    return commands::CommandReply{to_json(current).dump()};
  }
  // The ended take no longer exists, so its end is not stored.
  auto started = begin_next_take(app, true);
  // The true passed above makes the old take stop and the new one start under one session lock, so
  // no other holder of that lock sees a gap between them.
  if (!started) return fail(started.error());
  trace(fmt::format("COMMAND delete_saved_session called -> deleted active session_id: {}, new session_id: {}",
                    *session_id, capture_listener::optional_id(started->session_id)));
  return commands::CommandReply{to_json(*started).dump()};
}

// Both arguments are decoded before storage is touched, so a malformed request changes nothing. A
// storage failure is passed through ctx, which is given the TAKE_RELINK code and a description of
// the step; success replies with null.
CommandResult relink_take(const json& args, CommandEnv& env) {
  auto session_id = commands::arg<std::string>(args, "relink_take", "sessionId");
  if (!session_id) return std::unexpected(session_id.error());
  auto als_path = commands::path_arg(args, "relink_take", "alsPath");
  if (!als_path) return std::unexpected(als_path.error());
  auto done = with_storage(env, [&](const StorageState& state) {
    return ctx(storage::relink_take(state, *session_id, *als_path), "TAKE_RELINK", "Relinking the take to its set");
  });
  if (!done) return fail(done.error());
  return commands::ok_null();
}

// Works like relink_take, with its own error code. The name is handed to storage as decoded; this
// function applies no rule of its own to its length or content.
CommandResult rename_capture(const json& args, CommandEnv& env) {
  auto session_id = commands::arg<std::string>(args, "rename_capture", "sessionId");
  if (!session_id) return std::unexpected(session_id.error());
  auto name = commands::arg<std::string>(args, "rename_capture", "captureName");
  if (!name) return std::unexpected(name.error());
  auto done = with_storage(env, [&](const StorageState& state) {
    return ctx(storage::rename_capture(state, *session_id, *name), "CAPTURE_RENAME", "Renaming the capture");
  });
  if (!done) return fail(done.error());
  return commands::ok_null();
}

CommandResult assign_session_to_project(const json& args, CommandEnv& env) {
  auto session_id = commands::arg<std::string>(args, "assign_session_to_project", "sessionId");
  if (!session_id) return std::unexpected(session_id.error());
  // The result is an expected around an optional. A value of the wrong type fails on the next
  // line, while an empty optional is a valid request that takes the session out of its project.
  auto project_id = commands::optional_arg<std::string>(args, "assign_session_to_project", "projectId");
  if (!project_id) return std::unexpected(project_id.error());
  auto done = with_storage(env, [&](const StorageState& state) {
    return ctx(storage::assign_session_to_project(state, *session_id, *project_id), "SESSION_ASSIGN",
               "Moving the session to a project");
  });
  if (!done) return fail(done.error());
  return commands::ok_null();
}

}  // namespace

// The handlers that take arguments repeat their command name when decoding them, so renaming a
// command means changing the string in both places.
void register_take_maintenance_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("list_saved_sessions", list_saved_sessions);
  dispatcher.add("delete_saved_session", delete_saved_session);
  dispatcher.add("relink_take", relink_take);
  dispatcher.add("rename_capture", rename_capture);
  dispatcher.add("assign_session_to_project", assign_session_to_project);
}

}  // namespace tavrin::library
