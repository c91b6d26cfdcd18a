// What the readers of a take's Report records share: the mark of the projection they read from,
// the key a take's records are kept under, and the step codes their failures carry.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/saved_records.hpp"
#include "core/command_error.hpp"
#include "store/storage_state.hpp"

namespace tavrin::storage {

// The events the stored projection was built from (their count and largest id) and when it was
// last written: a new time whenever the take's history or its set links change, even when its
// list row stays the same.
struct BuiltMark {
  int64_t events = 0;
  int64_t max_event_id = 0;
  int64_t built_at_ms = 0;
};

// None while a build of the take is under way (its state row is gone until the build ends).
std::expected<std::optional<BuiltMark>, std::string> built_mark(const StorageState& state, std::string_view session_id);
// The same on a connection the caller holds (several takes looked at in one read).
std::expected<std::optional<BuiltMark>, std::string> built_mark(sqlite::Connection& db, std::string_view session_id);

// The take's list row and projection mark; none for the mark while another build of the take is
// under way. An unknown take fails with the reader's text.
struct RowAndMark {
  SavedSessionMetadata row;
  std::optional<BuiltMark> built;
};
std::expected<RowAndMark, std::string> row_and_mark(const StorageState& state, std::string_view session_id);

// The key of a take's records: its list row, the projection's mark and the payload types asked
// for. Records read under one key are the same records (moments aside, which change on their own).
std::string take_records_key(const SavedSessionMetadata& row, const BuiltMark& built,
                            const std::vector<std::string>& payload_types);

// Whether a take's records went from the key `before` to `after` only as a growing take's do: the
// payload types the same and the list row changed only in its counts and last update. Anything
// else (an end, a rename, a move to another set or project) needs the take read whole.
bool grew_only(std::string_view before, std::string_view after);

// Each step fails with the code its own command gives, so the page names the same next step.
template <class T>
std::expected<T, std::string> step(std::expected<T, std::string> value, const char* code, const char* action) {
  if (!value) return std::unexpected(ctx(value.error(), code, action));
  return value;
}

}  // namespace tavrin::storage
