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
#include "store/sqlite.hpp"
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

// One stored event row while it is read: what every reader of a take's events needs at once (the
// row's head, all the read asks the database for), and the whole event (its fields filled from the
// payload where their columns are empty) only when asked for, looked up by its id: a reader that
// writes most events cut short neither reads nor parses the rest of their rows.
class EventRow {
 public:
  EventRow(const sqlite::Statement& head, sqlite::Statement& whole) : head_(head), whole_(whole) {}
  int64_t id() const { return head_.int64(0); }
  std::string_view type() const { return head_.text_view(1); }
  uint64_t timestamp_ms() const;
  std::optional<int64_t> action_id() const { return head_.opt_int64(5); }
  std::optional<std::string_view> action_cause() const;
  // It opens a producer action of no known cause.
  bool heads_producer_action() const;
  bool is_heartbeat() const { return type() == "heartbeat"; }
  std::expected<SavedSessionEvent, std::string> event() const;

 private:
  const sqlite::Statement& head_;
  sqlite::Statement& whole_;  // the statement that looks a whole row up
};

// The take's event rows handed over one at a time, oldest first; the list row comes back with the
// counts recomputed from them. A row missing a required text fails the read as `load_session` does.
std::expected<SavedSessionMetadata, std::string> read_session_rows(const StorageState& state,
                                                                   std::string_view session_id,
                                                                   const std::function<void(const EventRow&)>& each);

// The same for the event rows of one page (its counts are the page's).
std::expected<SavedSessionMetadata, std::string> read_session_rows_in(const StorageState& state,
                                                                      std::string_view session_id,
                                                                      const EventRange& range,
                                                                      const std::function<void(const EventRow&)>& each);

// The name of a take without a capture name: "Session <start>" for an id made from its start time.
std::string session_name(std::string_view session_id, int64_t started_at_ms);

}  // namespace tavrin::storage
