// Reading stored takes back: the list rows of takes (with their counts and recency) and one
// take with all its events, oldest first.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/saved_records.hpp"
#include "store/storage_state.hpp"

namespace tavrin::storage {

inline constexpr const char* SNAPSHOT_TYPES_SQL = "'live_set_snapshot', 'session_snapshot', 'set_snapshot'";

// Every take, or the one take, newest `last_updated_at_ms` first. An unknown id gives an empty list.
std::expected<std::vector<SavedSessionMetadata>, std::string> saved_session_metadata(
    const StorageState& state, const std::optional<std::string>& session_id);

// The list row of one take, or nothing when it does not exist.
std::expected<std::optional<SavedSessionMetadata>, std::string> saved_session(const StorageState& state,
                                                                               std::string_view session_id);

// One take with every event; snapshot payloads are left out and the counts recomputed.
std::expected<SavedSession, std::string> load_session(const StorageState& state, std::string_view session_id);
// The same with only the events of one page (its counts are the page's).
struct EventRange;
std::expected<SavedSession, std::string> load_session_in(const StorageState& state, std::string_view session_id,
                                                         const EventRange& range);

// The same take's events handed over one at a time, oldest first, so a long take's need not all
// be held at once; the list row comes back with the counts recomputed from them.
std::expected<SavedSessionMetadata, std::string> read_session_events(
    const StorageState& state, std::string_view session_id, const std::function<void(SavedSessionEvent&&)>& each);
// The same for the events of one page (its counts are the page's).
std::expected<SavedSessionMetadata, std::string> read_session_events_in(
    const StorageState& state, std::string_view session_id, const EventRange& range,
    const std::function<void(SavedSessionEvent&&)>& each);

// The name of a take without a capture name: "Session <start>" for an id made from its start time.
std::string session_name(std::string_view session_id, int64_t started_at_ms);

}  // namespace tavrin::storage
