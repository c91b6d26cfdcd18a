// The stored link of a published release: one row per release, read, replaced and forgotten
// with one statement each. The caller opens the connection and holds the lock it needs.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "releases/release_records.hpp"
#include "store/sqlite.hpp"

namespace tavrin::releases {

// None when the release has no link.
std::expected<std::optional<ShareLink>, std::string> get_share_link(sqlite::Connection& connection,
                                                                    const std::string& project_id);
// Replaces the release's link whole, absent values included.
std::expected<void, std::string> save_share_link(sqlite::Connection& connection, const ShareLink& link);
// Whether a release of that id is stored (a link may be kept only for one).
std::expected<bool, std::string> release_exists(sqlite::Connection& connection, const std::string& project_id);
std::expected<void, std::string> delete_share_link(sqlite::Connection& connection, const std::string& project_id);

}  // namespace tavrin::releases
