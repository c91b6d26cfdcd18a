// The upgrade steps that every start runs on the start-up connection: missing columns table by
// table, the two data backfills of the runs that add their columns, the action-rule check and
// the project backfill. Each step is safe to run again and changes nothing when done.
#pragma once

#include <expected>
#include <string>

#include "store/sqlite.hpp"

namespace tavrin::storage {

// The version of the action-grouping rules that the stored action columns follow.
inline constexpr int64_t ACTION_RULE_VERSION = 2;
// The mark of a payload value the control surface could not read.
inline constexpr const char* UNREADABLE_VALUE_MARKER = "object at 0x";

using MigrationResult = std::expected<void, std::string>;

MigrationResult migrate_session_columns(sqlite::Connection& connection);
MigrationResult migrate_event_columns(sqlite::Connection& connection);
MigrationResult migrate_action_columns(sqlite::Connection& connection);
MigrationResult migrate_parameter_change_columns(sqlite::Connection& connection);
MigrationResult migrate_device_state_columns(sqlite::Connection& connection);
MigrationResult migrate_track_columns(sqlite::Connection& connection);
MigrationResult migrate_parameter_state_columns(sqlite::Connection& connection);
// The projection state's `track_count` (tracks a rebuild wrote; absent on older rows) and
// `reset_generation` (the take's projection reset it was built after).
MigrationResult migrate_projection_state_columns(sqlite::Connection& connection);
MigrationResult backfill_projects(sqlite::Connection& connection);

}  // namespace tavrin::storage
