// The stored record of each take (one row of `sessions`): its start and end, resuming or
// closing the open take at start-up, deleting a take with everything that refers to it,
// renaming it, and small questions about it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "capture/take_state.hpp"
#include "store/storage_state.hpp"

namespace tavrin::storage {

// A take idle this long (four hours) is closed at start-up instead of resumed.
inline constexpr uint64_t ABANDONED_SESSION_IDLE_MS = 14'400'000;

// Records a take's start; a row with the same id stays unchanged. Needs an id and a start.
std::expected<void, std::string> save_session_started(const StorageState& state, const SessionStatus& status);
// Records a take's end and marks it complete. Needs an id and an end.
std::expected<void, std::string> save_session_stopped(const StorageState& state, const SessionStatus& status);

// Creates and stores a new open take "session-<now>" (the next free millisecond when taken).
std::expected<SessionStatus, std::string> start_fresh_session(const StorageState& state);
std::expected<SessionStatus, std::string> start_fresh_session_at(const StorageState& state, uint64_t now);

// The take that is current after start-up: the newest open take unless it has been idle for
// four hours or more, in which case it is closed at its last activity and a new one starts.
std::expected<SessionStatus, std::string> resume_or_create_active_session(const StorageState& state);
std::expected<SessionStatus, std::string> resume_or_create_active_session_at(const StorageState& state,
                                                                             uint64_t now);

// The newest event time of the take, else its start; none when the take does not exist.
std::expected<std::optional<uint64_t>, std::string> session_last_activity_ms(const StorageState& state,
                                                                             std::string_view session_id);

// True when the take has no set anchor and no creative, readable event.
std::expected<bool, std::string> is_session_empty_and_unanchored(const StorageState& state,
                                                                 std::string_view session_id);

// Deletes an empty, unanchored take; otherwise stores its end.
std::expected<void, std::string> close_abandoned_session(const StorageState& state, std::string_view session_id,
                                                         std::optional<uint64_t> started_at_ms,
                                                         uint64_t ended_at_ms);

// Removes the take and every row that refers to it, all or nothing. With an `heir`, the take's
// "bridge_started" events move to that take first (the connection they started goes on there).
std::expected<void, std::string> delete_session(const StorageState& state, std::string_view session_id,
                                                std::optional<std::string_view> heir = std::nullopt);

std::expected<void, std::string> rename_capture(const StorageState& state, std::string_view session_id,
                                                std::string_view capture_name);

std::expected<std::optional<std::string>, std::string> latest_session_id(const StorageState& state);

// True when a take with this id is stored.
std::expected<bool, std::string> session_exists(const StorageState& state, std::string_view session_id);

std::expected<std::optional<std::string>, std::string> session_als_path(const StorageState& state,
                                                                        std::string_view session_id);

// The first id "<prefix><t>" at or after t that no row of the table holds, with that t.
// Ids made from the clock must never collide with an existing take or project.
enum class IdTable { Sessions, Projects };
std::expected<std::pair<std::string, uint64_t>, std::string> next_free_clock_id(sqlite::Connection& connection,
                                                                                 IdTable table,
                                                                                 std::string_view prefix,
                                                                                 uint64_t t);

}  // namespace tavrin::storage
