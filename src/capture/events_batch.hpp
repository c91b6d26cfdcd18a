// The one way captured telemetry enters the library: a batch of events written in one
// transaction, each creative event grouped into its action, all or nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture/actions.hpp"
#include "capture/telemetry_event.hpp"
#include "store/storage_state.hpp"

namespace tavrin::storage {

// The mark of a value the control surface could not read.
inline constexpr const char* UNREADABLE_VALUE_MARK = "object at 0x";

// Action cursors that one writer carries from a committed batch to its next one. Loading a busy
// take's cursor reads every action row of its last five seconds (tens of thousands at full
// speed), so the writer keeps the cursor it stepped instead. An entry is used only while the
// take's newest row is still the row this writer stored last: any other write to the take (a
// delete, rows from elsewhere) makes the next batch load the cursor from the rows again. A
// cursor stepped over in-order rows groups later events exactly as one loaded from those rows.
struct ActionCursorCache {
  struct Entry {
    actions::ActionCursor cursor;
    int64_t newest_row_id = 0;
  };
  std::map<std::string, Entry, std::less<>> takes;
};

// Stores every event that names a take; returns one entry per event in batch order: the new
// row id, or none for an event without a take (not stored). With `cursors`, takes' cursors are
// taken from and left in it (see ActionCursorCache); a failed batch leaves it as it was.
std::expected<std::vector<std::optional<int64_t>>, std::string> save_events_batch(
    const StorageState& state, const std::vector<TavrinEvent>& batch, ActionCursorCache* cursors = nullptr);

}  // namespace tavrin::storage
