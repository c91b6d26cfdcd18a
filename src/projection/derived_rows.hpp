// The derived file's rows as a whole: commands that change what a take's projection is made from
// mark it reset in the library (they never write the derived file), and the worker removes the
// rows of takes that are gone from the library.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "capture/app_state.hpp"
#include "store/sqlite.hpp"

namespace tavrin::storage {

// Raises the take's projection reset: its projection is built again from the start. Written in
// the caller's transaction on the library.
std::expected<void, std::string> mark_projection_reset(sqlite::Connection& library, std::string_view session_id);

// When the take is no longer in the library, removes its derived rows in one short transaction
// of the derived file and answers true; answers false for a take that is still there.
std::expected<bool, std::string> forget_removed_take(Guarded<StorageState>& storage, std::string_view session_id);

// Takes gone from the library that still have a projection, a count or a view part.
std::expected<std::vector<std::string>, std::string> removed_takes_with_derived_rows(Guarded<StorageState>& storage);

}  // namespace tavrin::storage
