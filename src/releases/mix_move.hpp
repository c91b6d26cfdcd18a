// Moving one mix, with its comments and files, to a track of another release.
#pragma once

#include <expected>
#include <string>

#include "releases/release_records.hpp"
#include "store/sqlite.hpp"

namespace tavrin::releases {

// In one transaction: checks both ends, finds or makes the target track, appends the mix there,
// repairs both tracks' final mixes and raises both releases' `updated_at_ms`. No file moves.
std::expected<void, std::string> move_bounce(sqlite::Connection& connection, const MoveBounceRequest& request);

}  // namespace tavrin::releases
