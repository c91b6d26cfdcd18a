#include "read_models/report_take.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "capture/library_access.hpp"
#include "capture/take_reader.hpp"
#include "core/command_error.hpp"
#include "core/json_text.hpp"
#include "projection/projection_query.hpp"
#include "projection/projection_reads.hpp"
#include "projection/stepped_build.hpp"
#include "read_models/clip_timeline.hpp"
#include "read_models/creative_moments.hpp"

namespace tavrin::storage {

namespace {

namespace jt = schema_projection::json_text;

template <class T>
void field_if_set(std::string& out, std::string_view key, const std::optional<T>& value) {
  if (!value) return;
  out += ",\"";
  out += key;
  out += "\":";
  jt::append(out, *value);
}

bool reads_content(const std::vector<std::string>& payload_types, const std::string& type) {
  return std::find(payload_types.begin(), payload_types.end(), type) != payload_types.end();
}

}  // namespace

void append_report_event(std::string& out, const SavedSessionEvent& e, const std::vector<std::string>& payload_types) {
  out += "{\"id\":";
  jt::append_string(out, e.id);
  out += ",\"type\":";
  jt::append_string(out, e.type);
  out += ",\"timestamp_ms\":";
  jt::append_number(out, e.timestamp_ms);
  // The Report tells "no action" (null) from "not said" (absent): the key is always there.
  out += ",\"action_id\":";
  if (e.action_id) jt::append_number(out, *e.action_id);
  else out += "null";
  field_if_set(out, "action_cause", e.action_cause);
  // Of the other types (knob turns, note edits and clip arrivals, told by their own records) the
  // Report reads only the action and counts the event: most of a long take stays this small.
  if (!reads_content(payload_types, e.type)) {
    out += '}';
    return;
  }
  out += ",\"title\":";
  jt::append_string(out, e.title);
  out += ",\"is_heartbeat\":";
  jt::append_bool(out, e.is_heartbeat);
  field_if_set(out, "summary", e.summary);
  field_if_set(out, "payload", e.payload);
  field_if_set(out, "track", e.track);
  field_if_set(out, "track_type", e.track_type);
  field_if_set(out, "device", e.device);
  field_if_set(out, "parameter", e.parameter);
  field_if_set(out, "clip_name", e.clip_name);
  field_if_set(out, "sample_name", e.sample_name);
  field_if_set(out, "file_path", e.file_path);
  field_if_set(out, "bpm", e.bpm);
  out += '}';
}

void append_report_change(std::string& out, const schema_projection::ParameterChange& c) {
  out += "{\"id\":";
  jt::append_string(out, c.id);
  out += ",\"event_type\":";
  jt::append_string(out, c.event_type);
  field_if_set(out, "parameter_id", c.parameter_id);
  field_if_set(out, "track_name", c.track_name);
  field_if_set(out, "track_id", c.track_id);
  field_if_set(out, "device_id", c.device_id);
  field_if_set(out, "device_name", c.device_name);
  field_if_set(out, "parameter_name", c.parameter_name);
  field_if_set(out, "before_value", c.before_value);
  field_if_set(out, "after_value", c.after_value);
  field_if_set(out, "before_value_percent", c.before_value_percent);
  field_if_set(out, "after_value_percent", c.after_value_percent);
  field_if_set(out, "unit", c.unit);
  field_if_set(out, "before_display_value", c.before_display_value);
  field_if_set(out, "after_display_value", c.after_display_value);
  field_if_set(out, "automation_start_position", c.automation_start_position);
  field_if_set(out, "observed_arrangement_position", c.observed_arrangement_position);
  out += ",\"changed_at_ms\":";
  jt::append_number(out, c.changed_at_ms);
  out += '}';
}

namespace {

// What the stored projection was built from: rebuilt (new time) whenever the take's history or
// its set links change, even when its list row stays the same.
std::expected<std::string, std::string> projection_mark(const StorageState& state, std::string_view session_id) {
  auto db = state.open_connection();
  if (!db) return std::unexpected(db.error());
  auto q = ProjectionQuery::prepare(
      *db, "SELECT event_count, max_event_id, built_at_ms FROM schema_projection_state WHERE session_id = ?1");
  if (!q) return std::unexpected(q.error());
  q->bind(1, session_id);
  auto row = q->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::string("none");
  auto count = q->i64(0);
  auto max_id = q->i64(1);
  auto built = q->i64(2);
  if (!count || !max_id || !built) return std::unexpected(std::string("Unreadable projection state"));
  return fmt::format("{}/{}/{}", *count, *max_id, *built);
}

// Each step fails with the code its own command gives, so the page names the same next step.
template <class T>
std::expected<T, std::string> step(std::expected<T, std::string> value, const char* code, const char* action) {
  if (!value) return std::unexpected(ctx(value.error(), code, action));
  return value;
}

// Everything but the moments, which close the object. Events and control moves go straight from
// their rows into the text, so a long take is never held as records too.
std::expected<std::string, std::string> take_text(const StorageState& state, const SavedSessionMetadata& row,
                                                  const std::vector<std::string>& payload_types) {
  const std::string_view session_id = row.id;
  // Room for the usual event and move, so the texts are seldom moved while they grow.
  std::string events = "[";
  events.reserve(row.event_count * 120);
  auto meta = read_session_events(state, session_id, [&](SavedSessionEvent&& e) {
    if (events.size() > 1) events += ',';
    append_report_event(events, e, payload_types);
  });
  if (!meta) return std::unexpected(meta.error());
  events += ']';
  auto schema = step(get_project_schema(state, session_id), "SCHEMA_READ", "Reading the session record");
  if (!schema) return std::unexpected(schema.error());
  std::string changes = "[";
  changes.reserve(row.event_count * 200);
  auto moves = step(read_parameter_changes(state, session_id,
                                           [&](schema_projection::ParameterChange&& c) {
                                             if (changes.size() > 1) changes += ',';
                                             append_report_change(changes, c);
                                           }),
                    "PARAMETER_CHANGES_READ", "Reading parameter changes");
  if (!moves) return std::unexpected(moves.error());
  changes += ']';
  auto note_edits = step(get_note_edits(state, session_id), "NOTE_EDITS_READ", "Reading MIDI note edits");
  if (!note_edits) return std::unexpected(note_edits.error());
  auto clip_events = step(get_timeline_clip_events(state, session_id), "CLIP_EVENTS_READ", "Reading clip changes");
  if (!clip_events) return std::unexpected(clip_events.error());

  std::string out = "{\"session\":";
  out += to_json_text(*meta);
  out.pop_back();  // the list row's closing brace: the events follow inside the same object
  out.reserve(out.size() + events.size() + changes.size() + 4096);
  out += ",\"events\":";
  out += events;
  out += "},\"schema\":";
  out += schema_projection::to_json_text(*schema);
  out += ",\"changes\":";
  out += changes;
  out += ",\"note_edits\":";
  out += schema_projection::to_json_text(*note_edits);
  out += ",\"clip_events\":";
  out += schema_projection::to_json_text(*clip_events);
  return out;
}

}  // namespace

std::optional<std::string> ReportTakeCache::find(const std::string& take, const std::string& key) {
  std::lock_guard lock(lock_);
  auto it = entries_.find(take);
  if (it == entries_.end() || it->second.key != key) return std::nullopt;
  order_.splice(order_.begin(), order_, it->second.order);
  return it->second.text;
}

void ReportTakeCache::store(const std::string& take, std::string key, std::string text) {
  std::lock_guard lock(lock_);
  if (auto it = entries_.find(take); it != entries_.end()) {
    bytes_ -= it->second.text.size();
    order_.erase(it->second.order);
    entries_.erase(it);
  }
  if (text.size() > budget_) return;
  bytes_ += text.size();
  order_.push_front(take);
  entries_.emplace(take, Entry{std::move(key), std::move(text), order_.begin()});
  while (bytes_ > budget_) {
    auto last = entries_.find(order_.back());
    bytes_ -= last->second.text.size();
    entries_.erase(last);
    order_.pop_back();
  }
}

std::size_t ReportTakeCache::bytes() const {
  std::lock_guard lock(lock_);
  return bytes_;
}

std::expected<std::string, std::string> load_report_take_text(Guarded<StorageState>& storage,
                                                              std::string_view session_id,
                                                              const std::vector<std::string>& payload_types,
                                                              ReportTakeCache& cache, const GiveWay& way) {
  // Materialising writes in bounded steps of the write path (an unknown take fails there);
  // everything after it reads a snapshot of its own, so a long take never holds what the capture
  // writer needs for long.
  auto built = bring_projection_up_to_date(storage, session_id, way);
  if (!built) return std::unexpected(built.error());
  give_way(way);

  ReadLibrary reading(storage);
  const StorageState& state = reading.state;
  auto row = saved_session(state, session_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(fmt::format("Saved session not found: {}", session_id));
  auto mark = projection_mark(state, session_id);
  if (!mark) return std::unexpected(ctx(mark.error(), "SCHEMA_READ", "Reading the session record"));
  const std::string take = fmt::format("{}\n{}", state.db_path ? state.db_path->string() : "", session_id);
  std::string key = fmt::format("{}\n{}\n{}", to_json_text(**row), *mark, fmt::join(payload_types, ","));
  std::optional<std::string> cached = cache.find(take, key);
  if (!cached) {
    auto read = take_text(state, **row, payload_types);
    if (!read) return std::unexpected(read.error());
    cache.store(take, std::move(key), *read);
    cached = std::move(*read);
  }
  auto moments = list_creative_moments(state, session_id);
  if (!moments) return std::unexpected(ctx(moments.error(), "MOMENTS_LIST", "Reading moments"));

  std::string text = std::move(*cached);
  text += ",\"moments\":";
  text += schema_projection::to_json_text(*moments);
  text += '}';
  return text;
}

}  // namespace tavrin::storage
