// Action grouping against the stored rows: a take's cursor rebuilt from its events, and the
// re-derivation of a take's (or every take's) groups from all its rows.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "capture/actions.hpp"
#include "store/sqlite.hpp"

namespace tavrin::storage {

// One `events` row as the grouping rules read it.
struct ActionRow {
  int64_t id = 0;
  std::string event_type;
  int64_t timestamp_ms = 0;
  bool value_unreadable = false;
  std::optional<std::string> control_key;
  bool no_op = false;
  std::optional<int64_t> action_id;
  std::optional<std::string> action_cause;

  // The columns every grouping query selects, in the order `read` expects.
  static constexpr std::string_view COLUMNS =
      "id, event_type, timestamp_ms, value_unreadable, track_name, device_name, parameter_name, "
      "previous_parameter_display_value, parameter_display_value, previous_parameter_value, parameter_value, "
      "action_id, action_cause";
  // Values take SQLite's own conversions: one odd value in an old library must not stop start-up.
  static std::expected<ActionRow, std::string> read(const sqlite::Statement& row);

  actions::ActionInput input() const;
};

// The cursor that continues a take's grouping where its stored rows left it, or where its rows
// before `before_ms` leave it.
std::expected<actions::ActionCursor, std::string> load_action_cursor(sqlite::Connection& connection,
                                                                     std::string_view session_id,
                                                                     std::optional<int64_t> before_ms = std::nullopt);
// Derives the take's groups again, from all its rows or from its rows at `from_ms` and later
// (earlier rows keep theirs, which a later row cannot change), and writes the rows that differ;
// runs inside the caller's transaction.
std::expected<void, std::string> rebuild_session_actions(sqlite::Connection& connection, std::string_view session_id,
                                                         std::optional<int64_t> from_ms = std::nullopt);

// A take's cursor as its rows stamped before `before_ms` leave it.
struct CursorBefore {
  int64_t before_ms = 0;
  actions::ActionCursor cursor;
};

// What deriving a take again from a time ends with: the cursor at that time, and the one after the
// take's newest row, so the writer need not load either from the rows for its next batch.
struct Rederivation {
  CursorBefore from;
  actions::ActionCursor end;
};

// rebuild_session_actions from `from_ms`, starting from `kept` when it is at most the cursor's
// look-back before `from_ms` (its rows from then on are stepped again; their groups come out as
// stored): loading a cursor reads every action row of the five seconds before `from_ms`. `kept`
// must still describe the rows before its time; otherwise the cursor is loaded from the rows.
std::expected<Rederivation, std::string> rederive_session_actions(sqlite::Connection& connection,
                                                                  std::string_view session_id, int64_t from_ms,
                                                                  const CursorBefore* kept = nullptr);
// Re-derives every take in one immediate transaction: all or none.
std::expected<void, std::string> rebuild_all_actions(sqlite::Connection& connection);

}  // namespace tavrin::storage
