/*
 * Asks storage for the active take and copies its id and times into the in-memory session, with
 * each lock confined to its own scope so that neither is held while waiting for the other.
 */
#include "app/current_take.hpp"

#include "capture/take_store.hpp"

namespace tavrin {

std::expected<std::optional<std::string>, std::string> resume_current_take(AppState& app) {
  SessionStatus status;
  std::optional<uint64_t> last_activity;
  {
    std::lock_guard lock(app.storage->mutex);
    auto resumed = storage::resume_or_create_active_session(app.storage->value);
    if (!resumed) return std::unexpected(resumed.error());
    status = *resumed;
    if (status.session_id) {
      // A failed look-up counts as no time: the start time stands in below.
      auto last = storage::session_last_activity_ms(app.storage->value, *status.session_id);
      if (last && *last) last_activity = **last;
    }
  }
  // A take without a start time is not restored in memory, yet its id is still returned.
  if (status.session_id && status.started_at_ms) {
    std::lock_guard lock(app.session->mutex);
    app.session->value.restore_active(*status.session_id, *status.started_at_ms,
                                      last_activity.value_or(*status.started_at_ms));
  }
  return status.session_id;
}

}  // namespace tavrin
