// Per-take figures of the take list: events, creative events (heads of producer actions),
// heartbeats and the newest write. Triggers on the events table keep them in the same
// transaction as every write, whoever writes, so listing takes never scans the events.
#pragma once

#include <expected>
#include <string>

#include "store/sqlite.hpp"

namespace tavrin::storage {

// Creates the figures table and its triggers when missing, and counts the figures again from
// the events when the table is new, lost a trigger or does not add up to the stored events.
std::expected<void, std::string> ensure_take_figures(sqlite::Connection& connection);

// Counts every take's figures again from its events (one transaction).
std::expected<void, std::string> rebuild_take_figures(sqlite::Connection& connection);

// True when the figures add up to the events stored with a take (a cheap check, not a proof).
std::expected<bool, std::string> take_figures_add_up(sqlite::Connection& connection);

}  // namespace tavrin::storage
