/*
 * Starts the next take in stages: the session in memory, the recent events, a check that the new
 * id is free, and last the stored row with its optional project. Each stage takes the mutex it
 * needs and releases it before the next, so no two of these locks are ever held together. Because
 * the session is unlocked between stages, it may have changed by the time the id is corrected, and
 * that step checks again.
 */
#include "library/take_support.hpp"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "capture/app_state.hpp"
#include "capture/take_links.hpp"
#include "capture/take_store.hpp"
#include "shell/console.hpp"

namespace tavrin::library {

std::expected<SessionStatus, std::string> begin_next_take(AppState& app, bool stop_first,
                                                          const std::optional<std::string>& project_id) {
  SessionStatus status;
  bool fresh = false;
  {
    std::lock_guard lock(app.session->mutex);
    auto& session = app.session->value;
    if (stop_first) {
      if (auto stopped = session.stop(); !stopped) return std::unexpected(stopped.error());
    }
    // Must be read before start(), which makes the session active. A take that was already running
    // keeps its id and skips the search for a free one, since its own row may hold that id.
    fresh = !session.active;
    auto started = session.start();
    if (!started) return std::unexpected(started.error());
    status = *started;
  }
  {
    std::lock_guard lock(app.recent_events->mutex);
    app.recent_events->value.clear();
  }
  if (fresh && status.session_id && status.started_at_ms) {
    std::expected<std::pair<std::string, uint64_t>, std::string> free_id;
    {
      std::lock_guard lock(app.storage->mutex);
      auto connection = app.storage->value.open_connection();
      if (!connection) return std::unexpected(connection.error());
      free_id = storage::next_free_clock_id(*connection, storage::IdTable::Sessions, "session-", *status.started_at_ms);
    }
    if (!free_id) return std::unexpected("Failed to save session start: " + free_id.error());
    if (free_id->first != *status.session_id) {
      std::lock_guard lock(app.session->mutex);
      auto& session = app.session->value;
      // Only the take started above is renamed; one the capture side made since is left alone.
      if (session.active && session.session_id == status.session_id)
        status = session.restore_active(free_id->first, free_id->second, free_id->second);
    }
  }
  // This lock lasts to the end of the function. The row is saved first because the project move
  // works on that stored row.
  std::lock_guard lock(app.storage->mutex);
  if (auto saved = storage::save_session_started(app.storage->value, status); !saved)
    return std::unexpected(saved.error());
  if (project_id && status.session_id) {
    if (auto moved = storage::assign_session_to_project(app.storage->value, *status.session_id, project_id); !moved)
      return std::unexpected(moved.error());
  }
  return status;
}

void trace(std::string_view line) { shell::print_line(line); }

}  // namespace tavrin::library
