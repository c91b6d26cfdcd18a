#include "capture/take_figures.hpp"

#include <string_view>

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

std::expected<bool, std::string> yes(sqlite::Connection& connection, const char* sql) {
  auto query = connection.prepare(sql);
  if (!query) return std::unexpected(query.error());
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  return *row && query->int64(0) != 0;
}

}  // namespace

static_assert(std::string_view(actions::CAUSE_UNKNOWN) == "unknown");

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
  if (auto created = connection.exec(FIGURES_SCHEMA); !created) return created;
  if (*existed && *triggers) return {};
  return rebuild_take_figures(connection);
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
