#include "capture/take_figures.hpp"

#include <string_view>

#include <fmt/format.h>

#include "capture/actions.hpp"

namespace tavrin::storage {
namespace {

// A row heads a producer action when its action is its own and of unknown cause; `IS` keeps
// every term 0 or 1, never NULL.
#define HEADS(row) "(" row ".action_id IS " row ".id AND " row ".action_cause IS 'unknown')"

constexpr const char* TABLE_EXISTS = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'take_figures'";

// Writes made while a trigger was missing (an events table rebuilt by another version drops its
// triggers) left the figures behind, even where the totals still agree.
constexpr const char* TRIGGERS_EXIST =
    "SELECT COUNT(*) = 5 FROM sqlite_master WHERE type = 'trigger' AND name IN ('take_figures_insert', "
    "'take_figures_delete', 'take_figures_action', 'take_figures_move', 'take_figures_take_removed')";

constexpr const char* FIGURES_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS take_figures (
  session_id TEXT PRIMARY KEY NOT NULL,
  event_count INTEGER NOT NULL,
  creative_event_count INTEGER NOT NULL,
  heartbeat_count INTEGER NOT NULL,
  last_created_at_ms INTEGER
);
CREATE TRIGGER IF NOT EXISTS take_figures_insert AFTER INSERT ON events WHEN NEW.session_id IS NOT NULL BEGIN
  INSERT INTO take_figures VALUES (NEW.session_id, 1, )sql" HEADS("NEW") R"sql(, NEW.event_type IS 'heartbeat',
                                   NEW.created_at_ms)
  ON CONFLICT (session_id) DO UPDATE SET event_count = event_count + 1,
    creative_event_count = creative_event_count + excluded.creative_event_count,
    heartbeat_count = heartbeat_count + excluded.heartbeat_count,
    last_created_at_ms = CASE WHEN last_created_at_ms IS NULL OR excluded.last_created_at_ms > last_created_at_ms
                         THEN excluded.last_created_at_ms ELSE last_created_at_ms END;
END;
CREATE TRIGGER IF NOT EXISTS take_figures_delete AFTER DELETE ON events WHEN OLD.session_id IS NOT NULL BEGIN
  UPDATE take_figures SET event_count = event_count - 1,
    creative_event_count = creative_event_count - )sql" HEADS("OLD") R"sql(,
    heartbeat_count = heartbeat_count - (OLD.event_type IS 'heartbeat'),
    last_created_at_ms = CASE WHEN OLD.created_at_ms >= last_created_at_ms
                         THEN (SELECT MAX(created_at_ms) FROM events WHERE session_id = OLD.session_id)
                         ELSE last_created_at_ms END
  WHERE session_id = OLD.session_id;
END;
CREATE TRIGGER IF NOT EXISTS take_figures_action AFTER UPDATE OF action_id, action_cause ON events
WHEN NEW.session_id IS NOT NULL AND OLD.session_id IS NEW.session_id AND OLD.id IS NEW.id
  AND OLD.event_type IS NEW.event_type AND OLD.created_at_ms IS NEW.created_at_ms
  AND )sql" HEADS("OLD") " != " HEADS("NEW") R"sql( BEGIN
  UPDATE take_figures SET creative_event_count = creative_event_count + )sql" HEADS("NEW") " - " HEADS("OLD") R"sql(
  WHERE session_id = NEW.session_id;
END;
CREATE TRIGGER IF NOT EXISTS take_figures_move AFTER UPDATE OF id, session_id, event_type, created_at_ms ON events
BEGIN
  DELETE FROM take_figures WHERE session_id IN (OLD.session_id, NEW.session_id);
  INSERT INTO take_figures
    SELECT session_id, COUNT(*), SUM()sql" HEADS("events") R"sql(), SUM(event_type IS 'heartbeat'), MAX(created_at_ms)
    FROM events WHERE session_id IN (OLD.session_id, NEW.session_id) GROUP BY session_id;
END;
CREATE TRIGGER IF NOT EXISTS take_figures_take_removed AFTER DELETE ON sessions BEGIN
  DELETE FROM take_figures WHERE session_id = OLD.id;
END;
)sql";

constexpr const char* RECOUNT =
    "DELETE FROM take_figures;"
    "INSERT INTO take_figures SELECT session_id, COUNT(*), SUM(" HEADS("events") "), SUM(event_type IS 'heartbeat'), "
    "MAX(created_at_ms) FROM events WHERE session_id IS NOT NULL GROUP BY session_id;";

// A bare COUNT(*) counts the cells of the smallest index without reading a row, about half the
// work of counting the rows that name a take; events without a take are few and found by index.
constexpr const char* ADD_UP =
    "SELECT (SELECT COUNT(*) FROM events) - (SELECT COUNT(*) FROM events WHERE session_id IS NULL) = "
    "(SELECT COALESCE(SUM(event_count), 0) FROM take_figures)";

#undef HEADS

// Each take's newest event id, kept beside the figures by triggers of its own: finding it in the
// events' take index costs a page of that index per take, which on a cold library was most of the
// time a year's Report took to see which kept parts are current. Ids only grow (AUTOINCREMENT), so
// an insert keeps the larger; a delete of the newest or a move looks the take up again.
constexpr const char* NEWEST_EXISTS =
    "SELECT (SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'take_newest_events') + "
    "(SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ('take_newest_insert', "
    "'take_newest_delete', 'take_newest_move')) = 4";

constexpr const char* NEWEST_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS take_newest_events (
  session_id TEXT PRIMARY KEY NOT NULL,
  event_id INTEGER NOT NULL
);
CREATE TRIGGER IF NOT EXISTS take_newest_insert AFTER INSERT ON events WHEN NEW.session_id IS NOT NULL BEGIN
  INSERT INTO take_newest_events VALUES (NEW.session_id, NEW.id)
  ON CONFLICT (session_id) DO UPDATE SET event_id = MAX(event_id, excluded.event_id);
END;
CREATE TRIGGER IF NOT EXISTS take_newest_delete AFTER DELETE ON events
WHEN OLD.session_id IS NOT NULL
  AND OLD.id >= COALESCE((SELECT event_id FROM take_newest_events WHERE session_id = OLD.session_id), OLD.id) BEGIN
  DELETE FROM take_newest_events WHERE session_id = OLD.session_id;
  INSERT INTO take_newest_events
    SELECT OLD.session_id, newest FROM (SELECT MAX(id) AS newest FROM events WHERE session_id = OLD.session_id)
    WHERE newest IS NOT NULL;
END;
CREATE TRIGGER IF NOT EXISTS take_newest_move AFTER UPDATE OF id, session_id ON events
WHEN OLD.id IS NOT NEW.id OR OLD.session_id IS NOT NEW.session_id BEGIN
  DELETE FROM take_newest_events WHERE session_id IN (OLD.session_id, NEW.session_id);
  INSERT INTO take_newest_events
    SELECT session_id, MAX(id) FROM events WHERE session_id IN (OLD.session_id, NEW.session_id) GROUP BY session_id;
END;
)sql";

// A look-up per take: a page of the take index each, where grouping every event by take read the
// whole index (2M events: 30 s against 3-7 s, cold, on a busy machine). Events of no listed take
// get their row with their next write and are looked up in the index meanwhile.
constexpr const char* NEWEST_REFILL =
    "DELETE FROM take_newest_events;"
    "INSERT INTO take_newest_events SELECT id, newest FROM "
    "(SELECT id, (SELECT MAX(id) FROM events WHERE session_id = sessions.id) AS newest FROM sessions) "
    "WHERE newest IS NOT NULL;";

std::expected<bool, std::string> yes(sqlite::Connection& connection, const char* sql) {
  auto query = connection.prepare(sql);
  if (!query) return std::unexpected(query.error());
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  return *row && query->int64(0) != 0;
}

}  // namespace

static_assert(std::string_view(actions::CAUSE_UNKNOWN) == "unknown");

std::string newest_event_id_sql(std::string_view take) {
  return fmt::format("COALESCE((SELECT event_id FROM take_newest_events WHERE session_id = {0}), "
                     "(SELECT MAX(id) FROM events WHERE session_id = {0}), 0)",
                     take);
}

std::expected<bool, std::string> take_figures_add_up(sqlite::Connection& connection) { return yes(connection, ADD_UP); }

std::expected<void, std::string> rebuild_take_figures(sqlite::Connection& connection) {
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  if (auto done = connection.exec(RECOUNT); !done) return done;
  return transaction->commit();
}

std::expected<void, std::string> ensure_take_figures(sqlite::Connection& connection) {
  auto existed = yes(connection, TABLE_EXISTS);
  if (!existed) return std::unexpected(existed.error());
  auto triggers = yes(connection, TRIGGERS_EXIST);
  if (!triggers) return std::unexpected(triggers.error());
  auto newest = yes(connection, NEWEST_EXISTS);
  if (!newest) return std::unexpected(newest.error());
  if (auto created = connection.exec(FIGURES_SCHEMA); !created) return created;
  if (!*existed || !*triggers)
    if (auto rebuilt = rebuild_take_figures(connection); !rebuilt) return rebuilt;
  if (*newest) return {};
  // New, or a trigger was lost: every take's newest id looked up again (its index read once).
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  if (auto created = connection.exec(NEWEST_SCHEMA); !created) return created;
  if (auto refilled = connection.exec(NEWEST_REFILL); !refilled) return refilled;
  return transaction->commit();
}

std::expected<bool, std::string> recount_take_figures_if_off(sqlite::Connection& connection) {
  auto add_up = take_figures_add_up(connection);
  if (!add_up) return std::unexpected(add_up.error());
  if (*add_up) return false;
  // Writes meanwhile keep the figures through the triggers; the recount is one transaction.
  if (auto rebuilt = rebuild_take_figures(connection); !rebuilt) return std::unexpected(rebuilt.error());
  return true;
}

}  // namespace tavrin::storage
