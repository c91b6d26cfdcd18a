#include "read_models/report_records.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/actions.hpp"
#include "capture/event_range.hpp"
#include "capture/library_access.hpp"
#include "capture/take_reader.hpp"
#include "core/json_text.hpp"
#include "core/utf8.hpp"
#include "projection/projection_ids.hpp"
#include "projection/projection_reads.hpp"
#include "projection/stepped_build.hpp"
#include "read_models/built_mark.hpp"
#include "read_models/clip_timeline.hpp"
#include "read_models/creative_moments.hpp"
#include "read_models/report/report_text.hpp"
#include "read_models/take_page.hpp"

namespace tavrin::storage {
namespace {

namespace jt = schema_projection::json_text;
using report::Number;
using report::Text;

// A stored text as the reply's reader gets it back: the reply's writer replaces bytes that are not
// UTF-8, so those few texts take the same way through its writer and back.
std::string text(std::string&& s) {
  if (utf8::is_valid(s)) return std::move(s);
  std::string quoted;
  jt::append_string(quoted, s);
  return nlohmann::json::parse(quoted).get<std::string>();
}
std::string text(std::string_view s) { return text(std::string(s)); }
Text text(std::optional<std::string>&& s) {
  if (!s) return std::nullopt;
  return text(std::move(*s));
}
Text text(const std::optional<std::string_view>& s) {
  if (!s) return std::nullopt;
  return text(*s);
}

// Numbers as the reply carries them: a value that is not finite is written as null.
Number number(const std::optional<double>& n) {
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return *n;
}
template <class Integer>
Number number(const std::optional<Integer>& n) {
  if (!n) return std::nullopt;
  return static_cast<double>(*n);
}

// A value as the reply's reader writes it back (the script's JSON.stringify of what it parsed).
void stringify(std::string& out, double n) { out += std::isfinite(n) ? report::number_text(n) : "null"; }
void stringify(std::string& out, const std::optional<double>& n) {
  if (n) stringify(out, *n);
  else out += "null";
}

// The notes of a note edit as the parser keeps them: only compared, so their text must be the one
// the reply's round trip gives (integers and doubles printed as the script prints numbers).
std::string notes_text(const std::vector<schema_projection::MidiNoteSnapshot>& notes) {
  std::string out = "[";
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const auto& n = notes[i];
    if (i) out += ',';
    out += "{\"note_id\":";
    stringify(out, number(n.note_id));
    out += ",\"pitch\":";
    stringify(out, static_cast<double>(n.pitch));
    out += ",\"start_time\":";
    stringify(out, n.start_time);
    out += ",\"duration\":";
    stringify(out, n.duration);
    out += ",\"velocity\":";
    stringify(out, n.velocity);
    out += ",\"mute\":";
    out += n.mute ? "true" : "false";
    out += ",\"probability\":";
    stringify(out, n.probability);
    out += ",\"velocity_deviation\":";
    stringify(out, n.velocity_deviation);
    out += ",\"release_velocity\":";
    stringify(out, n.release_velocity);
    out += '}';
  }
  out += ']';
  return out;
}

bool reads_content(const std::vector<std::string>& payload_types, std::string_view type) {
  return std::find(payload_types.begin(), payload_types.end(), type) != payload_types.end();
}

// Events kept as they are read, with the take's counts of them and the first and last of them in
// (time, id) order, which is the order they come in.
class EventRecords {
 public:
  EventRecords(std::vector<report::StoredEvent>& out, const std::vector<std::string>& payload_types)
      : out_(out), payload_types_(payload_types) {}

  // Of most rows only the head is read: the whole event (and its payload) only for the types whose
  // content the Report reads.
  void add(const EventRow& row) {
    if (failed_) return;
    const int64_t id = row.id();
    const uint64_t timestamp = row.timestamp_ms();
    auto& e = out_.emplace_back();
    e.timestamp_ms = static_cast<double>(timestamp);
    e.has_action_field = true;  // the reply always names the action, null when none
    e.action_id = number(row.action_id());
    e.action_cause = text(row.action_cause());
    if (reads_content(payload_types_, row.type())) {
      auto whole = row.event();
      if (!whole) {
        failed_ = whole.error();
        return;
      }
      e.id = text(std::move(whole->id));
      e.type = text(std::move(whole->type));
      e.title = text(std::move(whole->title));
      e.is_heartbeat = whole->is_heartbeat;
      e.summary = text(std::move(whole->summary));
      e.payload = text(std::move(whole->payload));
      e.track = text(std::move(whole->track));
      e.track_type = text(std::move(whole->track_type));
      e.device = text(std::move(whole->device));
      e.parameter = text(std::move(whole->parameter));
      e.clip_name = text(std::move(whole->clip_name));
      e.sample_name = text(std::move(whole->sample_name));
      e.file_path = text(std::move(whole->file_path));
      e.bpm = number(whole->bpm);
    } else {
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, id).ptr;
      e.id.assign(digits, end);
      e.type = text(row.type());
    }
    count(id, timestamp, row.heads_producer_action(), row.is_heartbeat());
  }

  // An event read whole (what came after a cursor), kept as the reply writes and reads it back.
  void add(SavedSessionEvent&& whole) {
    auto& e = out_.emplace_back();
    e.timestamp_ms = static_cast<double>(whole.timestamp_ms);
    e.has_action_field = true;
    e.action_id = number(whole.action_id);
    int64_t id = 0;
    std::from_chars(whole.id.data(), whole.id.data() + whole.id.size(), id);
    // The same rule as the take's list row: an event that opens a producer action of no known cause.
    const bool creative = whole.action_id == id && whole.action_cause == actions::CAUSE_UNKNOWN;
    const bool heartbeat = whole.is_heartbeat;
    e.action_cause = text(std::move(whole.action_cause));
    e.id = text(std::move(whole.id));
    e.type = text(std::move(whole.type));
    if (reads_content(payload_types_, e.type)) {
      e.title = text(std::move(whole.title));
      e.is_heartbeat = whole.is_heartbeat;
      e.summary = text(std::move(whole.summary));
      e.payload = text(std::move(whole.payload));
      e.track = text(std::move(whole.track));
      e.track_type = text(std::move(whole.track_type));
      e.device = text(std::move(whole.device));
      e.parameter = text(std::move(whole.parameter));
      e.clip_name = text(std::move(whole.clip_name));
      e.sample_name = text(std::move(whole.sample_name));
      e.file_path = text(std::move(whole.file_path));
      e.bpm = number(whole.bpm);
    }
    count(id, whole.timestamp_ms, creative, heartbeat);
  }

  // The take's list row with these events' counts.
  std::expected<report::TakeRecord, std::string> close(SavedSessionMetadata&& row) && {
    if (failed_) return std::unexpected("Failed to collect saved session events: " + *failed_);
    report::TakeRecord take;
    take.id = text(std::move(row.id));
    take.name = text(std::move(row.name));
    take.display_name = text(std::move(row.display_name));
    take.take_origin = text(std::move(row.take_origin));
    take.started_at_ms = static_cast<double>(row.started_at_ms);
    take.ended_at_ms = number(row.ended_at_ms);
    take.last_updated_at_ms = static_cast<double>(row.last_updated_at_ms);
    take.event_count = static_cast<double>(events_);
    take.creative_event_count = static_cast<double>(creative_);
    take.heartbeat_count = static_cast<double>(heartbeats_);
    return take;
  }

  const std::optional<TakeCursor>& first() const { return first_; }
  const std::optional<TakeCursor>& last() const { return last_; }

 private:
  void count(int64_t id, uint64_t timestamp_ms, bool creative, bool heartbeat) {
    ++events_;
    if (creative) ++creative_;
    if (heartbeat) ++heartbeats_;
    if (!first_) first_ = TakeCursor{static_cast<int64_t>(timestamp_ms), id};
    last_ = TakeCursor{static_cast<int64_t>(timestamp_ms), id};
  }

  std::vector<report::StoredEvent>& out_;
  const std::vector<std::string>& payload_types_;
  uint64_t events_ = 0, creative_ = 0, heartbeats_ = 0;
  std::optional<TakeCursor> first_, last_;
  std::optional<std::string> failed_;
};

// A control move with the fields the reply carries (not whether it is quantized, nor its set ids),
// filled in place: a long take's moves are most of its records, and each move of one costs.
void fill_change(report::ParameterChange& r, schema_projection::ParameterChange&& c) {
  r.id = text(std::move(c.id));
  r.event_type = text(std::move(c.event_type));
  r.parameter_id = text(std::move(c.parameter_id));
  r.track_name = text(std::move(c.track_name));
  r.track_id = text(std::move(c.track_id));
  r.device_id = text(std::move(c.device_id));
  r.device_name = text(std::move(c.device_name));
  r.parameter_name = text(std::move(c.parameter_name));
  r.before_value = number(c.before_value);
  r.after_value = number(c.after_value);
  r.before_value_percent = number(c.before_value_percent);
  r.after_value_percent = number(c.after_value_percent);
  r.unit = text(std::move(c.unit));
  r.before_display_value = text(std::move(c.before_display_value));
  r.after_display_value = text(std::move(c.after_display_value));
  r.automation_start_position = text(std::move(c.automation_start_position));
  r.observed_arrangement_position = text(std::move(c.observed_arrangement_position));
  r.changed_at_ms = static_cast<double>(c.changed_at_ms);
}

// The layout as the parser reads it: tracks and their devices (with their Live ids, classes and
// roles), without the devices' controls.
report::ProjectSchema schema_record(schema_projection::ProjectSchema&& s) {
  report::ProjectSchema r;
  r.tracks.reserve(s.tracks.size());
  for (auto& t : s.tracks) {
    auto& track = r.tracks.emplace_back();
    track.id = text(std::move(t.id));
    track.ableton_id = text(std::move(t.ableton_id));
    track.name = text(std::move(t.name));
    track.number = static_cast<double>(t.number);
    track.type = std::string(schema_projection::to_string(t.type));
    track.devices.reserve(t.devices.size());
    for (auto& d : t.devices) {
      auto& device = track.devices.emplace_back();
      device.id = text(std::move(d.id));
      device.name = text(std::move(d.name));
      device.ableton_id = text(std::move(d.ableton_id));
      device.class_name = text(std::move(d.class_name));
      device.role = std::string(schema_projection::to_string(d.role));
    }
  }
  r.signature_numerator = number(s.signature_numerator);
  r.signature_denominator = number(s.signature_denominator);
  r.meter_changed = s.meter_changed;
  return r;
}

report::NoteEdit note_edit_record(schema_projection::NoteEdit&& e) {
  report::NoteEdit r;
  r.id = text(std::move(e.id));
  r.track_name = text(std::move(e.track_name));
  r.track_id = text(std::move(e.track_id));
  r.clip_name = text(std::move(e.clip_name));
  r.clip_id = text(std::move(e.clip_id));
  r.change_kind = text(std::move(e.change_kind));
  r.note_count = number(e.note_count);
  r.previous_note_count = number(e.previous_note_count);
  r.pitch_min = number(e.pitch_min);
  r.pitch_max = number(e.pitch_max);
  r.previous_pitch_min = number(e.previous_pitch_min);
  r.previous_pitch_max = number(e.previous_pitch_max);
  r.pitch_range = text(std::move(e.pitch_range));
  r.previous_pitch_range = text(std::move(e.previous_pitch_range));
  r.midi_notes_json = notes_text(e.midi_notes);
  r.summary = text(std::move(e.summary));
  r.observed_arrangement_position = text(std::move(e.observed_arrangement_position));
  r.changed_at_ms = static_cast<double>(e.changed_at_ms);
  return r;
}

report::ClipEvent clip_event_record(schema_projection::TimelineClipEvent&& e) {
  report::ClipEvent r;
  r.id = text(std::move(e.id));
  r.event_type = text(std::move(e.event_type));
  r.track_name = text(std::move(e.track_name));
  r.track_id = text(std::move(e.track_id));
  r.clip_name = text(std::move(e.clip_name));
  r.sample_name = text(std::move(e.sample_name));
  r.observed_arrangement_position = text(std::move(e.observed_arrangement_position));
  r.arrangement_start_beats = number(e.arrangement_start_beats);
  r.arrangement_end_beats = number(e.arrangement_end_beats);
  r.changed_at_ms = static_cast<double>(e.changed_at_ms);
  return r;
}

report::Moment moment_record(schema_projection::CreativeMoment&& m) {
  report::Moment r;
  r.id = text(std::move(m.id));
  r.title = text(std::move(m.title));
  r.type = text(std::move(m.type));
  r.timeline_start_ms = number(m.timeline_start_ms);
  r.note = text(std::move(m.note));
  r.confidence = text(std::move(m.confidence));
  r.created_at_ms = static_cast<double>(m.created_at_ms);
  r.targets.reserve(m.targets.size());
  for (auto& t : m.targets) r.targets.push_back({text(std::move(t.target_type)), text(std::move(t.target_id))});
  return r;
}

// Moments change without a new event: their fingerprint is that of their reply text.
uint64_t moments_fingerprint(const std::vector<schema_projection::CreativeMoment>& moments) {
  return std::hash<std::string>{}(schema_projection::to_json_text(moments));
}

std::expected<std::vector<schema_projection::CreativeMoment>, std::string> read_moments(const StorageState& state,
                                                                                         std::string_view session_id) {
  auto moments = list_creative_moments(state, session_id);
  if (!moments) return std::unexpected(ctx(moments.error(), "MOMENTS_LIST", "Reading moments"));
  return moments;
}

// The take's list row, or the reply's failure for an unknown take.
std::expected<SavedSessionMetadata, std::string> take_row(const StorageState& state, std::string_view session_id) {
  auto row = saved_session(state, session_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(fmt::format("Saved session not found: {}", session_id));
  return std::move(**row);
}

// The take's records on one snapshot (the whole take, or what was stored after `after`), in the
// order of the reply's reads so that a failure names the same read; none while another build of
// the take is under way. Only the events the projection was built from are read, so each comes
// with its records.
std::expected<std::optional<TakeRecords>, std::string> read_records(Guarded<StorageState>& storage,
                                                                    std::string_view session_id,
                                                                    const std::vector<std::string>& payload_types,
                                                                    const std::optional<TakeCursor>& after) {
  ReadLibrary reading(storage);
  const StorageState& state = reading.state;
  auto row = take_row(state, session_id);
  if (!row) return std::unexpected(row.error());
  auto mark = built_mark(state, session_id);
  if (!mark) return std::unexpected(ctx(mark.error(), "SCHEMA_READ", "Reading the session record"));
  if (!*mark) return std::optional<TakeRecords>();
  const BuiltMark& built = **mark;

  TakeRecords out;
  out.key.records = take_records_key(*row, built, payload_types);
  out.total = static_cast<uint64_t>(built.events);
  report::CaptureRecord& record = out.record;
  std::vector<report::StoredEvent> events;
  EventRecords reader(events, payload_types);
  std::optional<EventRange> range;
  std::expected<report::TakeRecord, std::string> take;
  using EachMove = std::function<void(schema_projection::ParameterChange&&)>;
  std::function<std::expected<void, std::string>(const EachMove&)> read_moves;
  if (!after) {
    events.reserve(row->event_count);
    auto meta = read_session_rows(state, session_id, [&](const EventRow& e) {
      if (e.id() <= built.max_event_id) reader.add(e);
    });
    if (!meta) return std::unexpected(meta.error());
    // Note edits and clip events come from the events themselves: read over the same events, found
    // by their time.
    if (reader.first())
      range = EventRange{reader.first()->timestamp_ms, std::numeric_limits<int64_t>::min(),
                         reader.last()->timestamp_ms, reader.last()->id, built.max_event_id};
    out.last = reader.last();
    take = std::move(reader).close(std::move(*meta));
    if (!take) return std::unexpected(take.error());
    // Room for a move per event (most of a long take are knob turns); room never written to is
    // never given memory, and growing the list would move every move.
    record.changes.reserve(built.events);
    read_moves = [&](const EachMove& each) {
      return read_parameter_changes(state, session_id, [&](schema_projection::ParameterChange&& c) {
        if (source_event_id(c.id).value_or(0) <= built.max_event_id) each(std::move(c));
      });
    };
  } else {
    constexpr int64_t END = std::numeric_limits<int64_t>::max();
    range = EventRange{after->timestamp_ms, after->id, END, END, built.max_event_id};
    auto meta = read_session_events_in(state, session_id, *range,
                                       [&](SavedSessionEvent&& e) { reader.add(std::move(e)); });
    if (!meta) return std::unexpected(meta.error());
    read_moves = [&](const EachMove& each) { return read_parameter_changes_in(state, session_id, *range, each); };
    // The list row as it stands, its counts those of the events that came.
    out.last = reader.last().value_or(*after);
    take = std::move(reader).close(std::move(*row));
    if (!take) return std::unexpected(take.error());
  }
  record.session = std::move(*take);
  record.session.events = std::move(events);

  auto schema = step(get_project_schema(state, session_id), "SCHEMA_READ", "Reading the session record");
  auto moves = step(read_moves([&](schema_projection::ParameterChange&& c) {
                      fill_change(record.changes.emplace_back(), std::move(c));
                    }),
                    "PARAMETER_CHANGES_READ", "Reading parameter changes");
  if (!moves) return std::unexpected(moves.error());
  if (!schema) return std::unexpected(schema.error());
  record.schema = schema_record(std::move(*schema));
  using NoteEdits = std::vector<schema_projection::NoteEdit>;
  using ClipEvents = std::vector<schema_projection::TimelineClipEvent>;
  auto note_edits = step(range ? get_note_edits_in(state, session_id, *range) : NoteEdits{}, "NOTE_EDITS_READ",
                         "Reading MIDI note edits");
  if (!note_edits) return std::unexpected(note_edits.error());
  auto clip_events = step(range ? get_timeline_clip_events_in(state, session_id, *range) : ClipEvents{},
                          "CLIP_EVENTS_READ", "Reading clip changes");
  if (!clip_events) return std::unexpected(clip_events.error());
  record.note_edits.reserve(note_edits->size());
  for (auto& e : *note_edits) record.note_edits.push_back(note_edit_record(std::move(e)));
  record.clip_events.reserve(clip_events->size());
  for (auto& e : *clip_events) record.clip_events.push_back(clip_event_record(std::move(e)));

  auto moments = read_moments(state, session_id);
  if (!moments) return std::unexpected(moments.error());
  out.key.moments = moments_fingerprint(*moments);
  record.moments.reserve(moments->size());
  for (auto& m : *moments) record.moments.push_back(moment_record(std::move(m)));
  return out;
}

}  // namespace

std::expected<ReportTakeKey, std::string> report_take_key(Guarded<StorageState>& storage, std::string_view session_id,
                                                          const std::vector<std::string>& payload_types) {
  ReadLibrary reading(storage);
  const StorageState& state = reading.state;
  auto row = take_row(state, session_id);
  if (!row) return std::unexpected(row.error());
  auto mark = built_mark(state, session_id);
  if (!mark) return std::unexpected(ctx(mark.error(), "SCHEMA_READ", "Reading the session record"));
  auto moments = read_moments(state, session_id);
  if (!moments) return std::unexpected(moments.error());
  ReportTakeKey key;
  if (*mark) key.records = take_records_key(*row, **mark, payload_types);
  key.moments = moments_fingerprint(*moments);
  return key;
}

std::expected<TakeRecords, std::string> read_capture_record(Guarded<StorageState>& storage, std::string_view session_id,
                                                            const std::vector<std::string>& payload_types,
                                                            const GiveWay& way, std::optional<TakeCursor> after) {
  // The materialising read is shared with the take's reply text, which hands back text: the records
  // wait beside it and the text stays empty.
  std::optional<TakeRecords> read;
  auto done = read_built_take(storage, session_id, way, [&]() -> std::expected<std::optional<std::string>, std::string> {
    auto records = read_records(storage, session_id, payload_types, after);
    if (!records) return std::unexpected(records.error());
    if (!*records) return std::nullopt;
    read = std::move(**records);
    return std::string();
  });
  if (!done) return std::unexpected(done.error());
  return std::move(*read);
}

}  // namespace tavrin::storage
