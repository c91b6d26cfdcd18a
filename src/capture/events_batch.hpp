// The one way captured telemetry enters the library: a batch of events written in one
// transaction, each creative event grouped into its action, all or nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/action_store.hpp"
#include "capture/actions.hpp"
#include "capture/telemetry_event.hpp"
#include "store/storage_state.hpp"
#include "store/wal_checkpointer.hpp"

namespace tavrin::storage {

// The mark of a value the control surface could not read.
inline constexpr const char* UNREADABLE_VALUE_MARK = "object at 0x";

// Action cursors that one writer carries from a committed batch to its next one. Loading a busy
// take's cursor reads every action row of its last five seconds (tens of thousands at full
// speed), so the writer keeps the cursor it stepped instead. An entry is used only while the
// take's newest row is still the row this writer stored last: any other write to the take (a
// delete, rows from elsewhere) makes the next batch load the cursor from the rows again. A
// cursor stepped over in-order rows groups later events exactly as one loaded from those rows.
// A take that got events stamped before its newest is derived again from the earliest of them;
// that leaves both its cursor and the one at that time, from which the next such batch starts
// instead of loading five seconds of rows (rows stored since are stamped after it, or they would
// have started the derivation before it).
struct ActionCursorCache {
  struct Entry {
    actions::ActionCursor cursor;
    int64_t newest_row_id = 0;
    std::optional<CursorBefore> rederived_from;
  };
  std::map<std::string, Entry, std::less<>> takes;
};

// What the capture writer keeps from one batch to the next: its connection, so a batch does not
// pay for opening the library (schema, log index, an empty page cache), and its takes' action
// cursors. A failed batch drops the connection; the next one opens a fresh one.
struct BatchWriter {
  std::optional<sqlite::Connection> connection;
  ActionCursorCache cursors;
  // The connection's checkpoints, done beside it (see WalCheckpointer).
  std::optional<sqlite::WalCheckpointer> checkpointer;
};

using BatchIds = std::vector<std::optional<int64_t>>;

// Stores every event that names a take; returns one entry per event in batch order: the new
// row id, or none for an event without a take (not stored). With `cursors`, takes' cursors are
// taken from and left in it (see ActionCursorCache); a failed batch leaves it as it was.
std::expected<BatchIds, std::string> save_events_batch(const StorageState& state, const std::vector<TavrinEvent>& batch,
                                                       ActionCursorCache* cursors = nullptr);
// The same through the writer's own connection and cursors.
std::expected<BatchIds, std::string> save_events_batch(const StorageState& state, const std::vector<TavrinEvent>& batch,
                                                       BatchWriter& writer);
// Several batches that waited together, in one transaction (all or nothing): one list of ids per batch.
std::expected<std::vector<BatchIds>, std::string> save_event_batches(const StorageState& state,
                                                                    std::span<const std::vector<TavrinEvent>> batches,
                                                                    BatchWriter& writer);

}  // namespace tavrin::storage
