/*
 * Turns stored event rows back into grouping state and writes changed groups to them.
 * ActionRow::read maps a row to the fields the state machine takes, load_action_cursor rebuilds a
 * cursor from the rows before a time, and rederive steps a cursor over the later rows and updates
 * those whose group differs. The public rebuild functions wrap rederive. Errors travel back as
 * text at the first failing statement, so a half-done pass relies on the surrounding transaction
 * to undo its updates.
 */
#include "capture/action_store.hpp"

#include <limits>
#include <vector>

namespace tavrin::storage {
namespace {

const std::string SELECT_ROWS = std::string("SELECT ") + std::string(ActionRow::COLUMNS) + " FROM events ";
// ?2 bounds every read to the rows before a time (the whole take: INT64_MAX).
const std::string LATEST_ACTION_ROW = SELECT_ROWS +
                                      "WHERE session_id = ?1 AND action_id IS NOT NULL AND timestamp_ms < ?2 "
                                      "ORDER BY timestamp_ms DESC, id DESC LIMIT 1";
// Oldest first, so that when load_action_cursor writes these rows into a map by control, the
// newest row of a control is the one that stays.
const std::string RECENT_ACTION_ROWS = SELECT_ROWS +
                                       "WHERE session_id = ?1 AND action_id IS NOT NULL AND timestamp_ms < ?2 "
                                       "AND timestamp_ms >= ?3 ORDER BY timestamp_ms ASC, id ASC";
const std::string ROWS_FROM =
    SELECT_ROWS + "WHERE session_id = ?1 AND timestamp_ms >= ?2 ORDER BY timestamp_ms ASC, id ASC";
constexpr int64_t WHOLE_TAKE = std::numeric_limits<int64_t>::max();

// A missing cause, or any text other than set_load, counts as unknown, which is the one cause a
// control can return to in ActionCursor::step.
std::string_view stored_cause(const std::optional<std::string>& cause) {
  return cause && *cause == actions::CAUSE_SET_LOAD ? actions::CAUSE_SET_LOAD : actions::CAUSE_UNKNOWN;
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

// Column numbers follow the order of COLUMNS, so a column added in the middle shifts the ones
// after it. The control key and the no-op flag are not selected; they are worked out here from the
// name, display and value columns on each read.
std::expected<ActionRow, std::string> ActionRow::read(const sqlite::Statement& row) {
  ActionRow result;
  result.id = row.int64(0);
  result.event_type = row.text(1);
  result.timestamp_ms = row.int64(2);
  result.value_unreadable = row.int64(3) != 0;
  auto track = row.opt_text(4), device = row.opt_text(5), parameter = row.opt_text(6);
  result.control_key = actions::control_key(result.event_type, view(track), view(device), view(parameter));
  auto previous_display = row.opt_text(7), display = row.opt_text(8);
  result.no_op = actions::is_no_op(view(previous_display), view(display), row.opt_real(9), row.opt_real(10));
  result.action_id = row.opt_int64(11);
  result.action_cause = row.opt_text(12);
  return result;
}

actions::ActionInput ActionRow::input() const {
  return {control_key, event_type, id, timestamp_ms, value_unreadable, no_op};
}

std::expected<actions::ActionCursor, std::string> load_action_cursor(sqlite::Connection& connection,
                                                                     std::string_view session_id,
                                                                     std::optional<int64_t> before_ms) {
  const int64_t before = before_ms.value_or(WHOLE_TAKE);
  actions::ActionCursor cursor;
  {
    // Both subqueries give NULL when no row matches, so an empty take leaves both fields unset and
    // the look-back query below is skipped.
    auto bounds = connection.prepare_cached(
        "SELECT (SELECT MAX(timestamp_ms) FROM events WHERE session_id = ?1 AND event_type = 'bridge_started' "
        "AND timestamp_ms < ?2), (SELECT MAX(timestamp_ms) FROM events WHERE session_id = ?1 AND timestamp_ms < ?2)");
    if (!bounds) return std::unexpected(bounds.error());
    bounds->bind(1, session_id).bind(2, before);
    auto row = bounds->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      cursor.bridge_started_ms = bounds->opt_int64(0);
      cursor.latest_ms = bounds->opt_int64(1);
    }
  }
  {
    auto latest = connection.prepare_cached(LATEST_ACTION_ROW);
    if (!latest) return std::unexpected(latest.error());
    latest->bind(1, session_id).bind(2, before);
    auto row = latest->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      auto action = ActionRow::read(*latest);
      if (!action) return std::unexpected(action.error());
      // This action may be older than the last bridge start. It is kept as it is, since step
      // compares the two times and opens a new action in that case.
      cursor.open_action = actions::LastWork{std::string(stored_cause(action->action_cause)), action->timestamp_ms,
                                             action->action_id.value_or(0)};
    }
  }
  if (cursor.latest_ms) {
    // Rows this far back are enough for a next event stamped at latest_ms or later, as the return
    // window is also 5000 ms. With the latest row at 20000 the read starts at 15000, or at 18000
    // if the bridge started then.
    int64_t since = *cursor.latest_ms - actions::CURSOR_LOOK_BACK_MS;
    if (cursor.bridge_started_ms && *cursor.bridge_started_ms > since) since = *cursor.bridge_started_ms;
    auto recent = connection.prepare_cached(RECENT_ACTION_ROWS);
    if (!recent) return std::unexpected(recent.error());
    recent->bind(1, session_id).bind(2, before).bind(3, since);
    while (true) {
      auto row = recent->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto action = ActionRow::read(*recent);
      if (!action) return std::unexpected(action.error());
      if (!action->control_key) continue;
      cursor.last_work[*action->control_key] = actions::LastWork{
          std::string(stored_cause(action->action_cause)), action->timestamp_ms, action->action_id.value_or(0)};
    }
  }
  return cursor;
}

namespace {

std::expected<Rederivation, std::string> rederive(sqlite::Connection& connection, std::string_view session_id,
                                                  std::optional<int64_t> from_ms, const CursorBefore* kept) {
  // Rows before `from_ms` keep their groups: the cursor continues from them as stored.
  Rederivation out;
  out.from.before_ms = from_ms.value_or(std::numeric_limits<int64_t>::min());
  actions::ActionCursor cursor;
  int64_t read_from = out.from.before_ms;
  // A kept cursor saves loading one, but only when it is no later than from_ms and at most 5000 ms
  // before it. Kept at 10000 with from_ms 13000, the rows from 10000 on are stepped again to bring
  // the cursor up to 13000.
  if (kept && from_ms && kept->before_ms <= *from_ms && *from_ms - kept->before_ms <= actions::CURSOR_LOOK_BACK_MS) {
    cursor = kept->cursor;
    read_from = kept->before_ms;
  } else if (from_ms) {
    auto loaded = load_action_cursor(connection, session_id, from_ms);
    if (!loaded) return std::unexpected(loaded.error());
    cursor = std::move(*loaded);
  }
  // The rows are all read before the first UPDATE, so the writes cannot disturb a scan of the same
  // table.
  std::vector<ActionRow> rows;
  {
    auto query = connection.prepare_cached(ROWS_FROM);
    if (!query) return std::unexpected(query.error());
    query->bind(1, session_id).bind(2, read_from);
    while (true) {
      auto row = query->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto action = ActionRow::read(*query);
      if (!action) return std::unexpected(action.error());
      rows.push_back(std::move(*action));
    }
  }

  auto update = connection.prepare_cached("UPDATE events SET action_id = ?1, action_cause = ?2 WHERE id = ?3");
  if (!update) return std::unexpected(update.error());
  bool at_from = false;
  for (const auto& row : rows) {
    // Taken before the row is stepped, so the saved cursor covers just the rows before from_ms,
    // also when the pass began earlier at a kept cursor.
    if (!at_from && row.timestamp_ms >= out.from.before_ms) {
      out.from.cursor = cursor;
      at_from = true;
    }
    auto derived = cursor.step(row.input());
    std::optional<int64_t> action_id = derived ? std::optional(derived->action_id) : std::nullopt;
    std::optional<std::string> cause = derived ? std::optional(derived->cause) : std::nullopt;
    // Unchanged rows cost no write. A row that no longer belongs to an action gets NULL in both
    // columns.
    if (row.action_id == action_id && row.action_cause == cause) continue;
    update->reset();
    update->bind(1, action_id).bind(2, cause).bind(3, row.id);
    if (auto done = update->run(); !done) return std::unexpected(done.error());
  }
  // No row lies at or after from_ms, so the cursor after the loop is also the cursor at that time.
  if (!at_from) out.from.cursor = cursor;
  out.end = std::move(cursor);
  return out;
}

}  // namespace

std::expected<void, std::string> rebuild_session_actions(sqlite::Connection& connection, std::string_view session_id,
                                                         std::optional<int64_t> from_ms) {
  auto done = rederive(connection, session_id, from_ms, nullptr);
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<Rederivation, std::string> rederive_session_actions(sqlite::Connection& connection,
                                                                  std::string_view session_id, int64_t from_ms,
                                                                  const CursorBefore* kept) {
  return rederive(connection, session_id, from_ms, kept);
}

std::expected<void, std::string> rebuild_all_actions(sqlite::Connection& connection) {
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  std::vector<std::string> sessions;
  {
    auto query = connection.prepare("SELECT DISTINCT session_id FROM events WHERE session_id IS NOT NULL");
    if (!query) return std::unexpected(query.error());
    while (true) {
      auto row = query->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      sessions.push_back(query->text(0));
    }
  }
  for (const auto& session : sessions) {
    // rebuild_session_actions opens no transaction of its own, so it can run inside this one; an
    // error returns before the commit.
    if (auto done = rebuild_session_actions(connection, session); !done) return done;
  }
  return transaction->commit();
}

}  // namespace tavrin::storage
