/*
 * Reads takes and their events back from the database. The list of takes draws its counts from
 * `take_figures` and never touches the events. Event reading goes through `each_row`, which looks
 * the take up first, then steps through its rows in time order and counts them again as it passes
 * them on. It runs in two forms: whole rows turned into SavedSessionEvent, or light heads wrapped
 * in an EventRow that fetches the whole row only when asked. Column numbers in the readers follow
 * the SELECT lists here, so a change to a list must be carried into its readers.
 */
#include "capture/take_reader.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/event_range.hpp"
#include "capture/payload_readers.hpp"
#include "core/outside_json.hpp"

namespace tavrin::storage {
namespace {

// Part of the test for events counted as creative: the row's `action_id` is its own id and its
// cause equals this text. Both column lists fill it in, so the two ways of reading count alike.
constexpr const char* ACTION_CAUSE_UNKNOWN = "unknown";

// The placeholder is filled from constants of this file, never from input. The counts come
// from the per-take figures (take_figures.hpp): the interface polls this list, and it must not
// read the events. Takes updated in the same millisecond list the later started first.
constexpr const char* METADATA_QUERY =
    "SELECT sessions.id, sessions.project_id, sessions.capture_name, "
    "COALESCE(sessions.capture_status, CASE WHEN sessions.ended_at_ms IS NULL THEN 'active' ELSE 'complete' END) "
    "AS capture_status, "
    "COALESCE(sessions.project_name, projects.ableton_name) AS project_name, "
    "COALESCE(sessions.project_path, projects.ableton_path) AS project_path, "
    "sessions.als_path, COALESCE(sessions.take_origin, 'recorded') AS take_origin, "
    "sessions.display_name, sessions.started_at_ms, sessions.ended_at_ms, "
    "COALESCE(counts.last_created_at_ms, sessions.ended_at_ms, sessions.started_at_ms, sessions.created_at_ms) "
    "AS last_updated_at_ms, "
    "COALESCE(counts.event_count, 0) AS event_count, "
    "COALESCE(counts.creative_event_count, 0) AS creative_event_count, "
    "COALESCE(counts.heartbeat_count, 0) AS heartbeat_count "
    "FROM sessions "
    "LEFT JOIN take_figures AS counts ON counts.session_id = sessions.id "
    "LEFT JOIN projects ON projects.id = sessions.project_id "
    "{0} "
    "ORDER BY last_updated_at_ms DESC, sessions.started_at_ms DESC";

// The columns `read_event` reads, in its order ({0}: the snapshot types, whose payload is left out;
// {1}: the unknown action cause).
constexpr const char* EVENT_COLUMNS =
    "id, source, event_type, timestamp_ms, title, description, "
    "CASE WHEN event_type IN ({0}) THEN NULL ELSE payload END, "
    "session_id, track_name, track_type, device_id, device_name, device_chain, parameter_name, "
    "parameter_value, previous_parameter_value, parameter_value_percent, previous_parameter_value_percent, "
    "clip_name, sample_name, file_path, bpm, playing, parameter_display_value, previous_parameter_display_value, "
    "parameter_is_quantized, action_id = id AND action_cause = '{1}', action_id, action_cause";

// The head of each event row, for readers that read most rows by it alone (the columns of EventRow):
// the required texts' presence (the number of the first missing one in EVENT_COLUMNS, or NULL); the
// whole row is looked up by id only for the rows read whole.
constexpr const char* HEAD_COLUMNS =
    "id, event_type, timestamp_ms, "
    "CASE WHEN source IS NULL THEN 1 WHEN event_type IS NULL THEN 2 WHEN title IS NULL THEN 4 "
    "WHEN description IS NULL THEN 5 END, "
    "action_id = id AND action_cause = '{1}', action_id, action_cause";

// The lists are chosen at run time, hence fmt::runtime in place of a checked format string.
// HEAD_COLUMNS uses only {1}; fmt ignores the argument it does not name.
std::string columns_sql(const char* columns) {
  return fmt::format(fmt::runtime(columns), SNAPSHOT_TYPES_SQL, ACTION_CAUSE_UNKNOWN);
}

// Only NULL is refused; an empty string passes as valid text.
std::expected<std::string, std::string> required_text(const sqlite::Statement& row, int column) {
  if (row.is_null(column)) return std::unexpected(fmt::format("column {} holds NULL where text is required", column));
  return row.text(column);
}

// A text column, else the first payload key holding a non-blank string.
std::optional<std::string> text_field(const sqlite::Statement& row, int column, const nlohmann::json* payload,
                                      std::initializer_list<std::string_view> keys) {
  // Any non-NULL column wins, even an empty string. The payload is consulted only for NULL, and
  // its keys are tried in the order given, so the first in the list has priority.
  if (auto value = row.opt_text(column)) return value;
  for (auto key : keys)
    if (auto value = read_payload_string(payload, key)) return value;
  return std::nullopt;
}

std::optional<double> number_field(const sqlite::Statement& row, int column, const nlohmann::json* payload,
                                   std::initializer_list<std::string_view> keys) {
  // A stored 0 is a value and ends the search; only NULL moves on to the payload keys.
  if (auto value = row.opt_real(column)) return value;
  for (auto key : keys)
    if (auto value = read_payload_f64(payload, key)) return value;
  return std::nullopt;
}

std::optional<bool> flag_field(const sqlite::Statement& row, int column, const nlohmann::json* payload,
                               std::initializer_list<std::string_view> keys) {
  // A stored 0 means false and is final, so a payload that says true does not override it.
  if (auto value = row.opt_int64(column)) return *value != 0;
  return read_payload_bool(payload, keys);
}

// Carries the creative flag beside the event, because the row readers need it for counting while
// callers receive the event alone.
struct LoadedEvent {
  SavedSessionEvent event;
  bool heads_producer_action = false;
};

// Reads one row of EVENT_COLUMNS by position. It fails only on a NULL in one of the four required
// texts; unreadable payload text merely leaves the fields that depend on it to their columns.
std::expected<LoadedEvent, std::string> read_event(const sqlite::Statement& row) {
  LoadedEvent loaded;
  SavedSessionEvent& e = loaded.event;
  e.id = std::to_string(row.int64(0));
  auto source = required_text(row, 1);
  auto type = required_text(row, 2);
  auto title = required_text(row, 4);
  auto description = required_text(row, 5);
  // Reports the first missing text in column order: 1, 2, 4, 5. The CASE in HEAD_COLUMNS tests
  // them in the same order, so both ways of reading name the same column for the same row.
  for (auto* part : {&source, &type, &title, &description})
    if (!*part) return std::unexpected(part->error());
  e.source = std::move(*source);
  e.type = std::move(*type);
  e.timestamp_ms = stored_unsigned(row.int64(3));
  e.title = std::move(*title);
  e.description = std::move(*description);
  e.summary = e.title;
  e.payload = row.opt_text(6);

  // Declared outside the block because `payload` points into it for the rest of the function. The
  // pointer stays null for a missing payload, for text that does not parse and for JSON that is
  // not an object, such as an array.
  nlohmann::json parsed;
  const nlohmann::json* payload = nullptr;
  if (e.payload) {
    parsed = outside_json::parse_or_discarded(*e.payload);
    if (parsed.is_object()) payload = &parsed;
  }

  e.session_id = row.opt_text(7);
  // From here on the column comes first and the payload second. With `track_name` NULL and a
  // payload of {"track": "Bass"}, the track is "Bass"; with "Drums" in the column, the payload is
  // not asked.
  e.track = text_field(row, 8, payload, {"track", "track_name"});
  e.track_type = text_field(row, 9, payload, {"track_type"});
  e.device_id = text_field(row, 10, payload, {"device_id", "deviceId"});
  e.device = text_field(row, 11, payload, {"device", "device_name"});
  e.device_chain = text_field(row, 12, payload, {"device_chain", "chain"});
  e.parameter = text_field(row, 13, payload, {"parameter", "parameter_name"});
  e.parameter_value = number_field(row, 14, payload, {"parameter_value", "value"});
  e.previous_parameter_value =
      number_field(row, 15, payload, {"previous_parameter_value", "previous_value", "before_value"});
  e.parameter_value_percent = number_field(
      row, 16, payload, {"parameter_value_percent", "value_percent", "parameter_percent", "normalized_percent"});
  e.previous_parameter_value_percent = number_field(
      row, 17, payload, {"previous_parameter_value_percent", "previous_value_percent", "before_value_percent"});
  e.clip_name = text_field(row, 18, payload, {"clip_name", "clip"});
  e.sample_name = text_field(row, 19, payload, {"sample_name", "sample"});
  e.file_path = text_field(row, 20, payload, {"file_path", "path"});
  e.bpm = number_field(row, 21, payload, {"bpm", "tempo"});
  e.playing = flag_field(row, 22, payload, {"playing", "is_playing"});
  e.parameter_display_value = text_field(row, 23, payload, {"parameter_display_value", "display_value"});
  e.previous_parameter_display_value =
      text_field(row, 24, payload, {"previous_parameter_display_value", "previous_display_value"});
  e.parameter_is_quantized = flag_field(row, 25, payload, {"parameter_is_quantized", "is_quantized"});
  // These four have no column in the list and come from the payload alone.
  e.observed_arrangement_position = read_payload_string(payload, "observed_arrangement_position");
  e.observed_arrangement_beats = read_payload_f64(payload, "observed_arrangement_beats");
  e.arrangement_start_beats = read_payload_f64(payload, "arrangement_start_beats");
  e.arrangement_end_beats = read_payload_f64(payload, "arrangement_end_beats");
  e.is_heartbeat = e.type == "heartbeat";
  e.action_id = row.opt_int64(27);
  e.action_cause = row.opt_text(28);
  // In SQL the comparison gives NULL when `action_id` or the cause is NULL and the other half is
  // not false. Both NULL and 0 count as not heading an action.
  auto head = row.opt_int64(26);
  loaded.heads_producer_action = head && *head != 0;
  return loaded;
}

// Reads one row of METADATA_QUERY by position. Id, status and origin must be present; the query's
// COALESCE already supplies the last two when their columns are NULL.
std::expected<SavedSessionMetadata, std::string> read_metadata(const sqlite::Statement& row) {
  SavedSessionMetadata m;
  auto id = required_text(row, 0);
  auto status = required_text(row, 3);
  auto origin = required_text(row, 7);
  for (auto* part : {&id, &status, &origin})
    if (!*part) return std::unexpected(part->error());
  m.id = std::move(*id);
  m.project_id = row.opt_text(1);
  m.capture_name = row.opt_text(2);
  m.capture_status = std::move(*status);
  m.project_name = row.opt_text(4);
  m.project_path = row.opt_text(5);
  m.als_path = row.opt_text(6);
  m.take_origin = std::move(*origin);
  m.display_name = row.opt_text(8);
  // Kept signed beside the converted field, because session_name compares the id with the number
  // exactly as it is stored.
  int64_t started = row.int64(9);
  m.started_at_ms = stored_unsigned(started);
  if (auto ended = row.opt_int64(10)) m.ended_at_ms = stored_unsigned(*ended);
  m.last_updated_at_ms = stored_unsigned(row.int64(11));
  m.event_count = stored_unsigned(row.int64(12));
  m.creative_event_count = stored_unsigned(row.opt_int64(13).value_or(0));
  m.heartbeat_count = stored_unsigned(row.opt_int64(14).value_or(0));
  // A capture name of blanks counts as no name, and the name then comes from the id.
  // `display_name` is handed on in its own field and plays no part in this choice.
  if (m.capture_name && !is_blank(*m.capture_name))
    m.name = *m.capture_name;
  else
    m.name = session_name(m.id, started);
  return m;
}

}  // namespace

// Drops the "session-" prefix and compares the rest with the start. "session-5000" started at 5000
// gives "Session 5000"; with a start of 4000 it gives "5000". "take-5000-0" has no such prefix and
// is returned whole.
std::string session_name(std::string_view session_id, int64_t started_at_ms) {
  constexpr std::string_view PREFIX = "session-";
  std::string_view rest = session_id;
  if (rest.size() > 7 && rest.starts_with(PREFIX)) rest.remove_prefix(PREFIX.size());
  if (rest == std::to_string(started_at_ms)) return fmt::format("Session {}", rest);
  return std::string(rest);
}

std::expected<std::vector<SavedSessionMetadata>, std::string> saved_session_metadata(
    const StorageState& state, const std::optional<std::string>& session_id) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  // Only fixed text goes into the query; the id itself is bound as ?1. Without an id there is no
  // condition, and all takes are listed.
  std::string sql = fmt::format(fmt::runtime(METADATA_QUERY), session_id ? "WHERE sessions.id = ?1" : "");
  auto statement = connection->prepare(sql);
  if (!statement) return std::unexpected("Failed to prepare saved sessions query: " + statement.error());
  if (session_id) statement->bind(1, *session_id);
  std::vector<SavedSessionMetadata> rows;
  while (true) {
    auto step = statement->step();
    if (!step) {
      // A failure before the first row is the query failing to start.
      const char* stage = rows.empty() ? "Failed to read saved sessions: " : "Failed to collect saved sessions: ";
      return std::unexpected(stage + step.error());
    }
    if (!*step) break;
    auto row = read_metadata(*statement);
    if (!row) return std::unexpected("Failed to collect saved sessions: " + row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

std::expected<std::optional<SavedSessionMetadata>, std::string> saved_session(const StorageState& state,
                                                                               std::string_view session_id) {
  // An unknown id gives an empty list and so an empty optional, not an error. Callers that need
  // the take, such as each_row, turn that into their own message.
  auto rows = saved_session_metadata(state, std::string(session_id));
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<SavedSessionMetadata>{};
  return std::optional<SavedSessionMetadata>(std::move(rows->front()));
}

uint64_t EventRow::timestamp_ms() const { return stored_unsigned(head_.int64(2)); }

// The view points into the current row of the head statement. A caller that wants the cause beyond
// its callback has to copy it.
std::optional<std::string_view> EventRow::action_cause() const {
  if (head_.is_null(6)) return std::nullopt;
  return head_.text_view(6);
}

// Column 4 of HEAD_COLUMNS holds the same expression that read_event finds at column 26, with NULL
// again counting as false.
bool EventRow::heads_producer_action() const {
  auto head = head_.opt_int64(4);
  return head && *head != 0;
}

// Runs a lookup by id on each call, so repeated calls for one row repeat the work. The shared
// statement is reset first because an earlier row may have left it stepped and bound.
std::expected<SavedSessionEvent, std::string> EventRow::event() const {
  whole_.reset();
  whole_.bind(1, id());
  auto found = whole_.step();
  if (!found) return std::unexpected(found.error());
  // The head was read but the id no longer finds a row, which is reported as an error and not as
  // an empty event.
  if (!*found) return std::unexpected(fmt::format("event {} is gone", id()));
  auto loaded = read_event(whole_);
  if (!loaded) return std::unexpected(loaded.error());
  return std::move(loaded->event);
}

namespace {
// The required texts of a head row (source, type, title, description) are there.
std::expected<void, std::string> has_required_texts(const sqlite::Statement& head) {
  // The value is the column's number in EVENT_COLUMNS, not in the head row, which makes this
  // message identical to the one from required_text.
  if (auto missing = head.opt_int64(3))
    return std::unexpected(fmt::format("column {} holds NULL where text is required", *missing));
  return {};
}

// The take's rows with `columns` (EVENT_COLUMNS or HEAD_COLUMNS), oldest first, each handed to `each` with the statement
// that looks whole rows up (heads only: on the same connection, so that it reads what they do) and
// the counts.
template <class Each>
std::expected<SavedSessionMetadata, std::string> each_row(const StorageState& state, std::string_view session_id,
                                                          const char* columns, const EventRange* range, Each&& each) {
  // Looked up first so that an unknown take is an error. The event query alone could not tell it
  // from a take without events.
  auto meta = saved_session(state, session_id);
  if (!meta) return std::unexpected(meta.error());
  if (!*meta) return std::unexpected(fmt::format("Saved session not found: {}", session_id));

  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  // Events of the same millisecond are ordered by id, so the sequence is the same on every read.
  // The range adds its conditions after the take's, and its values are bound separately below.
  std::string sql = fmt::format("SELECT {} FROM events WHERE session_id = ?1{} ORDER BY timestamp_ms ASC, id ASC",
                                columns_sql(columns), range ? event_range_sql("timestamp_ms", "id") : std::string());
  auto statement = connection->prepare(sql);
  if (!statement) return std::unexpected("Failed to prepare session events query: " + statement.error());
  sqlite::Statement whole;
  // Compares the pointers and not the text, so callers must pass the constant itself; a copy of
  // the string would leave `whole` without a query. With EVENT_COLUMNS it stays empty, and
  // each_event does not use it.
  if (columns == HEAD_COLUMNS) {
    auto prepared = connection->prepare(fmt::format("SELECT {} FROM events WHERE id = ?1", columns_sql(EVENT_COLUMNS)));
    if (!prepared) return std::unexpected("Failed to prepare session events query: " + prepared.error());
    whole = std::move(*prepared);
  }
  statement->bind(1, session_id);
  if (range) bind_event_range(*statement, *range);

  // The figures just read cover the whole take, so they are cleared and counted anew from the rows
  // passed on. For a take of 500 events and a range that holds 20, the result says 20. The other
  // fields, such as the last update time, still describe the whole take.
  SavedSessionMetadata counted = std::move(**meta);
  counted.event_count = 0;
  counted.creative_event_count = 0;
  counted.heartbeat_count = 0;
  bool first = true;
  while (true) {
    auto step = statement->step();
    if (!step) {
      const char* stage = first ? "Failed to read saved session events: " : "Failed to collect saved session events: ";
      return std::unexpected(stage + step.error());
    }
    // Cleared as soon as one step succeeds, so a later failure is reported as one of collecting
    // and not of starting.
    first = false;
    if (!*step) break;
    // An error from the callback ends the read and fails the whole call. Rows handed out before it
    // have already reached the caller.
    auto done = each(*statement, whole, counted);
    if (!done) return std::unexpected("Failed to collect saved session events: " + done.error());
  }
  return counted;
}

std::expected<SavedSessionMetadata, std::string> each_event(const StorageState& state, std::string_view session_id,
                                                            const EventRange* range,
                                                            const std::function<void(SavedSessionEvent&&)>& each) {
  // Reads whole rows and ignores the lookup statement. The counters are updated before `each`
  // runs, because the event is moved into it and must not be read afterwards.
  return each_row(state, session_id, EVENT_COLUMNS, range,
                  [&](const sqlite::Statement& row, sqlite::Statement&,
                      SavedSessionMetadata& counted) -> std::expected<void, std::string> {
                    auto loaded = read_event(row);
                    if (!loaded) return std::unexpected(loaded.error());
                    ++counted.event_count;
                    if (loaded->heads_producer_action) ++counted.creative_event_count;
                    if (loaded->event.is_heartbeat) ++counted.heartbeat_count;
                    each(std::move(loaded->event));
                    return {};
                  });
}

// Gathers the events in memory, in the order they are read. A null range means the whole take. On
// failure the events gathered so far are dropped with the session, so callers get all of them or
// an error.
std::expected<SavedSession, std::string> load_events(const StorageState& state, std::string_view session_id,
                                                     const EventRange* range) {
  SavedSession session;
  auto meta = each_event(state, session_id, range,
                         [&](SavedSessionEvent&& event) { session.events.push_back(std::move(event)); });
  if (!meta) return std::unexpected(meta.error());
  session.meta = std::move(*meta);
  return session;
}
}  // namespace

std::expected<SavedSession, std::string> load_session(const StorageState& state, std::string_view session_id) {
  return load_events(state, session_id, nullptr);
}

std::expected<SavedSession, std::string> load_session_in(const StorageState& state, std::string_view session_id,
                                                         const EventRange& range) {
  return load_events(state, session_id, &range);
}

// Hands over one event at a time and keeps none, which suits takes too long to hold in memory. The
// returned metadata carries the counts, so they are known only after the last event.
std::expected<SavedSessionMetadata, std::string> read_session_events(
    const StorageState& state, std::string_view session_id, const std::function<void(SavedSessionEvent&&)>& each) {
  return each_event(state, session_id, nullptr, each);
}

namespace {
std::expected<SavedSessionMetadata, std::string> each_event_row(const StorageState& state, std::string_view session_id,
                                                                const EventRange* range,
                                                                const std::function<void(const EventRow&)>& each) {
  // Checks the required texts before the row is wrapped, so a row that each_event would refuse
  // fails here too, even if the caller never asks for the whole event.
  return each_row(state, session_id, HEAD_COLUMNS, range,
                  [&](const sqlite::Statement& row, sqlite::Statement& whole,
                      SavedSessionMetadata& counted) -> std::expected<void, std::string> {
                    auto present = has_required_texts(row);
                    if (!present) return present;
                    // Lives for one callback only: the next step moves the head statement to
                    // another row, so callers must not keep it or a pointer to it.
                    const EventRow event(row, whole);
                    ++counted.event_count;
                    if (event.heads_producer_action()) ++counted.creative_event_count;
                    if (event.is_heartbeat()) ++counted.heartbeat_count;
                    each(event);
                    return {};
                  });
}
}  // namespace

// For callers that can judge most rows by type, time and cause. The payload and the other columns
// are read only for rows on which they call `event()`.
std::expected<SavedSessionMetadata, std::string> read_session_rows(const StorageState& state,
                                                                   std::string_view session_id,
                                                                   const std::function<void(const EventRow&)>& each) {
  return each_event_row(state, session_id, nullptr, each);
}

// As above but limited to the range, and the returned counts cover only the rows inside it.
std::expected<SavedSessionMetadata, std::string> read_session_rows_in(const StorageState& state,
                                                                      std::string_view session_id,
                                                                      const EventRange& range,
                                                                      const std::function<void(const EventRow&)>& each) {
  return each_event_row(state, session_id, &range, each);
}

std::expected<SavedSessionMetadata, std::string> read_session_events_in(
    const StorageState& state, std::string_view session_id, const EventRange& range,
    const std::function<void(SavedSessionEvent&&)>& each) {
  return each_event(state, session_id, &range, each);
}

}  // namespace tavrin::storage
