// The release organizer's five tables (releases, tracks, mixes, timed comments, share links):
// created when missing and given the columns that older libraries lack.
#pragma once

#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "store/sqlite.hpp"

namespace tavrin::releases {

struct ColumnSpec {
  std::string_view name;
  std::string_view declaration;
};

// Adds each listed column the table lacks, in list order; stops at the first failure.
std::expected<void, std::string> ensure_columns(sqlite::Connection& connection, std::string_view table,
                                                std::span<const ColumnSpec> columns);
// The sharing options: `share_show_time` on releases, `share_alternate_bounce_id` on tracks.
std::expected<void, std::string> ensure_listening_columns(sqlite::Connection& connection);
// Creates and upgrades the five tables; the last step of opening the library.
std::expected<void, std::string> initialize_schema(sqlite::Connection& connection);

}  // namespace tavrin::releases
