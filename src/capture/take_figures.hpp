// Per-take figures of the take list: events, creative events (heads of producer actions),
// heartbeats and the newest write, and beside them each take's newest event id. Triggers on the
// events table keep them in the same transaction as every write, whoever writes, so listing takes
// or asking whether a take changed never reads its events.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "store/sqlite.hpp"

namespace tavrin::storage {

// Creates the figures' tables and their triggers when missing, and counts them from the events
// when a table is new or lost a trigger (writes may have passed it by). Reads no event otherwise:
// opening the library stays cheap; `recount_take_figures_if_off` checks the totals.
std::expected<void, std::string> ensure_take_figures(sqlite::Connection& connection);

// Counts the figures again when they do not add up to the stored events; true when it did. It
// reads an index entry per event (tens of MiB from disk on a cold 2M-event library), so the
// program runs it beside itself once it serves, not before.
std::expected<bool, std::string> recount_take_figures_if_off(sqlite::Connection& connection);

// Counts every take's figures again from its events (one transaction).
std::expected<void, std::string> rebuild_take_figures(sqlite::Connection& connection);

// An SQL expression for the newest event id of the take `take` names (a column or a parameter),
// 0 when it has none: its kept row, else its events' take index.
std::string newest_event_id_sql(std::string_view take);

// True when the figures add up to the events stored with a take (a cheap check, not a proof).
std::expected<bool, std::string> take_figures_add_up(sqlite::Connection& connection);

}  // namespace tavrin::storage
