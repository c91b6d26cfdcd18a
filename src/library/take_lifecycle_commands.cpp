// The producer's explicit take requests: end the current take and start another, start one
// inside a project, or pick up the take of the set open in Live. Each takes one shared lock at a
// time, in the order of its steps, so the capture threads may act between two steps.
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "capture/take_lifecycle.hpp"
#include "capture/take_links.hpp"
#include "capture/take_reader.hpp"
#include "capture/take_store.hpp"
#include "commands/args.hpp"
#include "core/unicode_text.hpp"
#include "library/library_commands.hpp"
#include "library/project_store.hpp"
#include "library/take_support.hpp"

namespace tavrin::library {
namespace {

using commands::CommandEnv;
using commands::CommandResult;
using commands::fail;
using commands::json;
using Void = std::expected<void, std::string>;

CommandResult reply(const SessionStatus& status) { return commands::CommandReply{to_json(status).dump()}; }

// Returns a copy made under the connection lock. Callers compare against that moment, and the set
// open in Live may change afterwards.
std::optional<std::string> open_set_path(AppState& app) {
  std::lock_guard lock(app.connection->mutex);
  return app.connection->value.open_als_path;
}

// Ends the current take and stores its end.
Void stop_current_take(AppState& app) {
  SessionStatus stopped;
  {
    // This lock ends with the block, before the storage lock is taken below, so the two are not
    // held together.
    std::lock_guard lock(app.session->mutex);
    auto status = app.session->value.stop();
    if (!status) return std::unexpected(status.error());
    stopped = *status;
  }
  // Without a session id there is no take whose end could be stored, so this counts as success and
  // storage is left alone.
  if (!stopped.session_id) return {};
  std::lock_guard lock(app.storage->mutex);
  return storage::save_session_stopped(app.storage->value, stopped);
}

// Ends the current take and starts a new one, moved into the project when one is given.
std::expected<SessionStatus, std::string> create_capture_for_project(AppState& app,
                                                                     const std::optional<std::string>& project_id) {
  // A take that cannot be stopped or stored as stopped keeps the new one from starting.
  if (auto stopped = stop_current_take(app); !stopped) return std::unexpected(stopped.error());
  return begin_next_take(app, false, project_id);
}

// Trimmed, "\" separators, no trailing "\", lower-cased: blind to case and separator direction.
std::string normalize_for_match(std::string_view path) {
  // For example, " C:/Sets/Song/ " becomes "c:\sets\song". Text made only of separators or white
  // space becomes empty.
  std::string text(unicode_text::trim(path));
  for (char& c : text)
    if (c == '/') c = '\\';
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return unicode_text::to_lower(text);
}

}  // namespace

// A project path is either one set file, which must equal the open path, or a folder, which must
// contain it at any depth. Project "C:\Sets\Song" accepts "c:/sets/song/old/v2.als" but not
// "C:\Sets\Song 2\v1.als": the folder has 12 characters, and the character at index 12 is a space
// there, not a separator.
bool open_file_belongs_to_project(std::string_view project_path, std::string_view open_path) {
  std::string project = normalize_for_match(project_path);
  std::string open = normalize_for_match(open_path);
  // Both paths are lower-cased by now, so a project path ending in ".ALS" also counts as a file.
  if (project.ends_with(".als")) return open == project;
  // The size test comes first because it makes the index valid, and it also rejects an open path
  // equal to the folder itself.
  return open.size() > project.size() && open.starts_with(project) && open[project.size()] == '\\';
}

namespace {

// Refuses only a known mismatch. With no project given, no set open, or no path stored for the
// project there is nothing to compare, and the request goes on.
Void ensure_open_file_matches_project(AppState& app, const std::optional<std::string>& project_id) {
  auto open = open_set_path(app);
  if (!project_id || !open) return {};
  auto project_path = read_library(
      *app.storage, [&](const StorageState& state) { return storage::project_ableton_path(state, *project_id); });
  if (!project_path) return std::unexpected(project_path.error());
  if (!*project_path || open_file_belongs_to_project(**project_path, *open)) return {};
  std::string name = std::filesystem::path(*open).filename().string();
  // A path that ends in a separator has no file name, so the message shows the whole path instead.
  if (name.empty()) name = *open;
  return std::unexpected(fmt::format(
      "Ableton currently has '{}' open, not a version in this project. Open the matching set before starting this "
      "capture.",
      name));
}

CommandResult start_new_session(const json&, CommandEnv& env) {
  auto& app = env.app;
  // Checked before anything is stopped, so a refusal here leaves the current take running.
  if (auto owner = capture_listener::ensure_capture_owner(*app.metrics); !owner) return fail(owner.error());
  if (auto stopped = stop_current_take(app); !stopped) return fail(stopped.error());
  auto started = begin_next_take(app, false);
  if (!started) return fail(started.error());
  trace(fmt::format("COMMAND start_new_session called -> active: {}, session_id: {}", started->active,
                    capture_listener::optional_id(started->session_id)));
  return reply(*started);
}

CommandResult new_take_for_project(const json& args, CommandEnv& env) {
  auto project_id = commands::optional_arg<std::string>(args, "new_take_for_project", "projectId");
  if (!project_id) return std::unexpected(project_id.error());
  auto& app = env.app;
  // The owner, project and open-set checks all come before create_capture_for_project, because
  // that call starts by ending the current take. A request refused by one of them changes nothing.
  if (auto owner = capture_listener::ensure_capture_owner(*app.metrics); !owner) return fail(owner.error());
  if (auto exists = ensure_project_exists(app, *project_id); !exists) return fail(exists.error());
  if (auto matches = ensure_open_file_matches_project(app, *project_id); !matches) return fail(matches.error());
  auto started = create_capture_for_project(app, *project_id);
  if (!started) return fail(started.error());
  trace(fmt::format("COMMAND new_take_for_project -> new take {} (project {})", capture_listener::optional_id(started->session_id),
                    capture_listener::optional_id(*project_id)));
  return reply(*started);
}

// Has three outcomes once the checks pass: claim the running take for the project, keep it as it
// is, or end it and activate another. The first two reply with the status read before the decision
// and do not interrupt capture.
CommandResult open_take_for_open_file(const json& args, CommandEnv& env) {
  auto project_arg = commands::optional_arg<std::string>(args, "open_take_for_open_file", "projectId");
  if (!project_arg) return std::unexpected(project_arg.error());
  const std::optional<std::string>& project_id = *project_arg;
  auto& app = env.app;
  if (auto owner = capture_listener::ensure_capture_owner(*app.metrics); !owner) return fail(owner.error());
  if (auto exists = ensure_project_exists(app, project_id); !exists) return fail(exists.error());
  if (auto matches = ensure_open_file_matches_project(app, project_id); !matches) return fail(matches.error());

  // The open path, session status and take path are copied one after another, each under its own
  // lock. The choice below works on these copies.
  auto open = open_set_path(app);
  SessionStatus current;
  {
    std::lock_guard lock(app.session->mutex);
    current = app.session->value.status();
  }
  std::optional<std::string> take_path;
  {
    std::lock_guard lock(app.connection->mutex);
    take_path = app.connection->value.take_als_path;
  }

  // The current take stays when it is already capturing the open set (exact path match).
  if (current.session_id && project_id && open && current.active && take_path && *take_path == *open) {
    auto stored = read_library(
        *app.storage, [&](const StorageState& state) { return storage::load_session(state, *current.session_id); });
    // A failed read is not reported. Like a take that belongs to a different project, it falls
    // through to the switch below.
    if (stored) {
      // A take without a project is assigned to the requested one instead of being replaced, so
      // what it has captured so far stays in one take.
      if (!stored->meta.project_id) {
        std::expected<void, std::string> claimed;
        {
          std::lock_guard lock(app.storage->mutex);
          claimed = storage::assign_session_to_project(app.storage->value, *current.session_id, project_id);
        }
        if (!claimed) return fail(claimed.error());
        trace(fmt::format("COMMAND open_take_for_open_file -> claimed active take {} for project {}",
                          *current.session_id, *project_id));
        return reply(current);
      }
      if (*stored->meta.project_id == *project_id) {
        trace(fmt::format("COMMAND open_take_for_open_file -> kept active take {} for project {}",
                          *current.session_id, *project_id));
        return reply(current);
      }
    }
  }

  // Switch: end the current take and capture into the open set's take of this project.
  SessionStatus stopped;
  {
    // Repeats the stop from stop_current_take instead of calling it, so that storing the end and
    // activating the next take can share one storage lock below. No other holder of that lock can
    // act between the two.
    std::lock_guard lock(app.session->mutex);
    auto status = app.session->value.stop();
    if (!status) return fail(status.error());
    stopped = *status;
  }
  std::expected<SessionStatus, std::string> activated;
  {
    std::lock_guard lock(app.storage->mutex);
    if (stopped.session_id) {
      if (auto saved = storage::save_session_stopped(app.storage->value, stopped); !saved) return fail(saved.error());
    }
    activated = storage::activate_take_for_open_file(app.storage->value, project_id, open);
  }
  if (!activated) return fail(activated.error());
  {
    // Cleared only after activation has succeeded, so a failed one leaves the recent events in
    // place.
    std::lock_guard lock(app.recent_events->mutex);
    app.recent_events->value.clear();
  }
  // The session resumes only when storage returned both an id and a start time; otherwise it stays
  // as the stop left it. The start time serves for both time arguments.
  if (activated->session_id && activated->started_at_ms) {
    std::lock_guard lock(app.session->mutex);
    app.session->value.restore_active(*activated->session_id, *activated->started_at_ms, *activated->started_at_ms);
  }
  {
    std::lock_guard lock(app.connection->mutex);
    // The keep check above compares against this path, so asking again with the same set open can
    // keep the take instead of switching. With no set open, the old path is cleared.
    app.connection->value.take_als_path = open;
  }
  trace(fmt::format("COMMAND open_take_for_open_file -> take {} (project {}, open_als {})",
                    capture_listener::optional_id(activated->session_id), capture_listener::optional_id(project_id), capture_listener::optional_id(open)));
  return reply(*activated);
}

}  // namespace

// The handlers have internal linkage, so other sources reach them only through the names added
// here. Two of those names are also passed along when projectId is read and should stay the same
// in both places.
void register_take_lifecycle_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("start_new_session", start_new_session);
  dispatcher.add("new_take_for_project", new_take_for_project);
  dispatcher.add("open_take_for_open_file", open_take_for_open_file);
}

}  // namespace tavrin::library
