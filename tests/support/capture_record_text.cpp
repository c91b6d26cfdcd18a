// A take's Report reply text read back into the model's records, as the interface reads the same
// text: the tests and the model comparisons build records from written replies with it, while the
// program reads them straight from the take's rows (read_models/report_records).
#include "support/capture_record_text.hpp"

#include <cmath>
#include <memory>

#include <simdjson.h>

#include "core/json_text.hpp"
#include "read_models/report/record_values.hpp"
#include "read_models/report/report_text.hpp"

namespace tavrin::report {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;
namespace jt = schema_projection::json_text;

using namespace record_values;
using record_values::capture_id;  // beside the pooled one below

// A text as the reply holds it, viewed where it lies; none when it is not a text.
std::optional<std::string_view> capture_view(element v) {
  // The view points into the parser's own text buffer, so it is good only while that parser lives;
  // whatever has to outlast the parse must be copied out of it.
  std::string_view s;
  if (v.get(s) != simdjson::SUCCESS) return std::nullopt;
  return s;
}
// A record's text kept in its take's pool: once per take when it repeats across records (names,
// ids of tracks and devices, units), appended when it is the record's own (summaries, payloads).
StoredText capture_repeated(element v, TextPool& pool) {
  // A value that is no text gives a default StoredText and leaves the pool untouched, so a number
  // or null where a name belongs does not fail the read.
  auto s = capture_view(v);
  return s ? pool.repeated(*s) : StoredText();
}
StoredText capture_unique(element v, TextPool& pool) {
  auto s = capture_view(v);
  return s ? pool.unique(*s) : StoredText();
}
// A value that is no text is stored as the empty string here, and that string goes through the
// pool like any other.
StoredString capture_type(element v, TextPool& pool) { return pool.repeated_string(capture_view(v).value_or("")); }

std::optional<bool> capture_bool(element v) {
  // Strict, unlike capture_truthy below: 1, "true" and null all read as none, so the caller can
  // tell an unknown flag from a false one.
  bool b;
  if (v.get(b) != simdjson::SUCCESS) return std::nullopt;
  return b;
}

// The script's truthiness, for flags it tests with a plain `if`.
bool capture_truthy(element v) {
  // Each case has settled the type before value_unsafe reads it, which is what makes skipping the
  // error check right. A new case must keep that pairing.
  switch (v.type()) {
    case element_type::BOOL: return v.get_bool().value_unsafe();
    case element_type::NULL_VALUE: return false;
    // Only the empty text is false; "0" and "false" are non-empty and so count as true, as they do
    // in the script.
    case element_type::STRING: return !v.get_string().value_unsafe().empty();
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE: {
      // Reads the two integer kinds as well, since simdjson converts them to double, so one test
      // serves all three.
      const double n = v.get_double().value_unsafe();
      return n != 0 && !std::isnan(n);
    }
    // Lists and objects end here and are true even when empty.
    default: return true;
  }
}

// Text is tried first and kept as it stands; a number is written out by number_text, so the model
// holds ids as text either way. Null, a flag, a list or an object gives a default StoredString.
StoredString capture_id(element v, TextPool& pool) {
  if (auto s = capture_view(v)) return pool.unique_string(*s);
  if (auto n = capture_number(v)) return pool.unique_string(number_text(*n));
  return {};
}

// A value as the script's JSON.stringify writes it, so two values give the same text exactly when
// the script's texts are the same.
void capture_stringify(std::string& out, element v) {
  // Recurses into lists and objects and appends to one shared string, so nested values need no
  // strings of their own. Nothing is put between the parts but the commas and colons: [true, [ ],
  // null] becomes [true,[],null].
  switch (v.type()) {
    case element_type::ARRAY: {
      out += '[';
      bool first = true;
      const array items = v.get_array().value_unsafe();
      for (element item : items) {
        if (!first) out += ',';
        first = false;
        capture_stringify(out, item);
      }
      out += ']';
      return;
    }
    case element_type::OBJECT: {
      out += '{';
      bool first = true;
      const object fields = v.get_object().value_unsafe();
      // Fields are written in the order the reply has them, so two objects with the same fields in
      // a different order give different texts.
      for (auto field : fields) {
        if (!first) out += ',';
        first = false;
        jt::append_string(out, field.key);
        out += ':';
        capture_stringify(out, field.value);
      }
      out += '}';
      return;
    }
    case element_type::STRING: jt::append_string(out, v.get_string().value_unsafe()); return;
    case element_type::BOOL: out += v.get_bool().value_unsafe() ? "true" : "false"; return;
    case element_type::NULL_VALUE: out += "null"; return;
    default: {
      // Integers go through double too, because the script's numbers are doubles: 9007199254740993
      // is rounded to 9007199254740992 before it is written, and both then give one text.
      const double n = v.get_double().value_unsafe();
      // JSON has no way to write an infinity or NaN; JSON.stringify writes null for them, and so
      // does this.
      out += std::isfinite(n) ? number_text(n) : "null";
      return;
    }
  }
}

// One field of an event's content; false when `key` names none.
bool capture_content(std::string_view key, element v, EventContent& c, TextPool& pool) {
  // The result tells whether the key was known, not whether the value was usable: a title of null
  // still returns true, and capture_event then stores a content for the event.
  if (key == "title") c.title = capture_repeated(v, pool);
  else if (key == "summary") c.summary = capture_unique(v, pool);
  else if (key == "payload") c.payload = capture_unique(v, pool);
  else if (key == "track") c.track = capture_repeated(v, pool);
  else if (key == "track_type") c.track_type = capture_repeated(v, pool);
  else if (key == "device") c.device = capture_repeated(v, pool);
  else if (key == "parameter") c.parameter = capture_repeated(v, pool);
  else if (key == "clip_name") c.clip_name = capture_repeated(v, pool);
  else if (key == "sample_name") c.sample_name = capture_repeated(v, pool);
  else if (key == "file_path") c.file_path = capture_repeated(v, pool);
  else if (key == "bpm") c.bpm = capture_number(v);
  else return false;
  return true;
}

// The keys may come in any order and unknown ones are passed over. Nothing is returned because a
// field of the wrong kind cannot fail the reply at this level; only the shape of the lists and
// objects around it can.
void capture_event(object o, StoredEvent& e, TextPool& pool) {
  // Set before the loop so that an event without the key is marked as missing its time. The other
  // readers below do the same for their required numbers.
  e.timestamp_ms = MISSING_NUMBER;
  // Collected aside, since the event takes its content whole, through one set_content call after
  // the last key has been seen.
  EventContent c;
  bool has_content = false;
  for (auto [key, v] : o) {
    if (key == "id") e.id = capture_id(v, pool);
    else if (key == "type") e.type = capture_type(v, pool);
    else if (key == "timestamp_ms") e.timestamp_ms = capture_required_number(v);
    else if (key == "action_id") {
      // Records that the key was there, whatever its value, so an action_id of null stays distinct
      // from an event that has no such field.
      e.has_action_field = true;
      e.action_id = capture_number(v);
    } else if (key == "action_cause") e.action_cause = capture_repeated(v, pool);
    else if (key == "is_heartbeat") e.is_heartbeat = capture_truthy(v);
    else if (capture_content(key, v, c, pool)) has_content = true;
  }
  // A head-only event (most of a long take's) keeps none.
  if (has_content) e.set_content(c, pool);
}

void capture_change(object o, ParameterChange& c, TextPool& pool) {
  c.changed_at_ms = MISSING_NUMBER;
  // Names and extras are spread among the other keys, so they are gathered here and handed to the
  // change once the loop has seen them all.
  ControlNames names;
  MoveExtras extras;
  for (auto [key, v] : o) {
    if (key == "id") c.id = capture_id(v, pool);
    else if (key == "event_type") c.event_type = capture_type(v, pool);
    else if (key == "parameter_id") names.parameter_id = capture_repeated(v, pool);
    else if (key == "track_name") names.track_name = capture_repeated(v, pool);
    else if (key == "track_id") names.track_id = capture_repeated(v, pool);
    else if (key == "device_id") names.device_id = capture_repeated(v, pool);
    else if (key == "device_name") names.device_name = capture_repeated(v, pool);
    else if (key == "parameter_name") names.parameter_name = capture_repeated(v, pool);
    else if (key == "before_value") c.before_value = capture_number(v);
    else if (key == "after_value") c.after_value = capture_number(v);
    else if (key == "before_value_percent") c.before_value_percent = capture_number(v);
    else if (key == "after_value_percent") c.after_value_percent = capture_number(v);
    else if (key == "unit") names.unit = capture_repeated(v, pool);
    else if (key == "is_quantized") extras.is_quantized = capture_bool(v);
    else if (key == "als_track_id") extras.als_track_id = capture_repeated(v, pool);
    else if (key == "als_device_id") extras.als_device_id = capture_repeated(v, pool);
    else if (key == "before_display_value") c.before_display_value = capture_repeated(v, pool);
    else if (key == "after_display_value") c.after_display_value = capture_repeated(v, pool);
    else if (key == "automation_start_position") extras.automation_start_position = capture_repeated(v, pool);
    else if (key == "observed_arrangement_position") extras.observed_arrangement_position = capture_repeated(v, pool);
    else if (key == "changed_at_ms") c.changed_at_ms = capture_required_number(v);
  }
  // Both calls are made for every change, even one that names no control or has no extras; there
  // is no test for emptiness as there is for an event's content.
  c.set_control(names, pool);
  c.set_extras(extras, pool);
}

void capture_note_edit(object o, NoteEdit& e, TextPool& pool) {
  e.changed_at_ms = MISSING_NUMBER;
  for (auto [key, v] : o) {
    if (key == "id") e.id = capture_id(v, pool);
    else if (key == "track_name") e.track_name = capture_repeated(v, pool);
    else if (key == "track_id") e.track_id = capture_repeated(v, pool);
    else if (key == "clip_name") e.clip_name = capture_repeated(v, pool);
    else if (key == "clip_id") e.clip_id = capture_repeated(v, pool);
    else if (key == "change_kind") e.change_kind = capture_repeated(v, pool);
    else if (key == "note_count") e.note_count = capture_number(v);
    else if (key == "previous_note_count") e.previous_note_count = capture_number(v);
    else if (key == "pitch_min") e.pitch_min = capture_number(v);
    else if (key == "pitch_max") e.pitch_max = capture_number(v);
    else if (key == "previous_pitch_min") e.previous_pitch_min = capture_number(v);
    else if (key == "previous_pitch_max") e.previous_pitch_max = capture_number(v);
    else if (key == "pitch_range") e.pitch_range = capture_repeated(v, pool);
    else if (key == "previous_pitch_range") e.previous_pitch_range = capture_repeated(v, pool);
    else if (key == "midi_notes") {
      // The script tells repeated edits apart by the notes' text, whatever the value is; null as absent.
      if (v.is_null()) e.midi_notes_json.reset();
      else {
        // The value is kept as text and not as notes. An empty list becomes the text [] and so
        // counts as present, where null leaves the field unset.
        std::string text;
        capture_stringify(text, v);
        e.midi_notes_json = pool.unique(text);
      }
    } else if (key == "summary") e.summary = capture_unique(v, pool);
    else if (key == "observed_arrangement_position") e.observed_arrangement_position = capture_repeated(v, pool);
    else if (key == "changed_at_ms") e.changed_at_ms = capture_required_number(v);
  }
}

void capture_clip_event(object o, ClipEvent& e, TextPool& pool) {
  e.changed_at_ms = MISSING_NUMBER;
  for (auto [key, v] : o) {
    if (key == "id") e.id = capture_id(v, pool);
    else if (key == "event_type") e.event_type = capture_type(v, pool);
    else if (key == "track_name") e.track_name = capture_repeated(v, pool);
    else if (key == "track_id") e.track_id = capture_repeated(v, pool);
    else if (key == "clip_name") e.clip_name = capture_repeated(v, pool);
    else if (key == "sample_name") e.sample_name = capture_repeated(v, pool);
    else if (key == "observed_arrangement_position") e.observed_arrangement_position = capture_repeated(v, pool);
    else if (key == "arrangement_start_beats") e.arrangement_start_beats = capture_number(v);
    else if (key == "arrangement_end_beats") e.arrangement_end_beats = capture_number(v);
    else if (key == "changed_at_ms") e.changed_at_ms = capture_required_number(v);
  }
}

// Takes no pool: the one-argument capture_id called here is the one from record_values, not the
// pooled overload above.
SchemaTrack capture_schema_track(object o) {
  SchemaTrack t;
  t.number = MISSING_NUMBER;
  for (auto [key, v] : o) {
    if (key == "id") t.id = capture_id(v);
    else if (key == "ableton_id") t.ableton_id = capture_text(v);
    else if (key == "name") t.name = capture_text(v);
    else if (key == "number") t.number = capture_required_number(v);
    else if (key == "type") t.type = capture_string(v);
    else if (key == "devices") {
      array devices;
      // Cleared before the value is looked at, so a repeated key replaces the earlier devices and
      // a value that is no list leaves none.
      t.devices.clear();
      if (v.get(devices) != simdjson::SUCCESS) continue;
      for (element d : devices) {
        object device;
        // An entry that is no object is skipped, so the track can end up with fewer devices than
        // the reply lists: an object followed by 5 gives one device. Tracks are read more
        // strictly, in capture_schema.
        if (d.get(device) != simdjson::SUCCESS) continue;
        SchemaDevice out;
        for (auto [dkey, dv] : device) {
          if (dkey == "id") out.id = capture_id(dv);
          else if (dkey == "ableton_id") out.ableton_id = capture_text(dv);
          else if (dkey == "name") out.name = capture_text(dv);
          else if (dkey == "class_name") out.class_name = capture_text(dv);
          else if (dkey == "role") out.role = capture_text(dv);
        }
        t.devices.push_back(std::move(out));
      }
    }
  }
  return t;
}

std::expected<ProjectSchema, std::string> capture_schema(object o) {
  ProjectSchema s;
  for (auto [key, v] : o) {
    if (key == "tracks") {
      array tracks;
      // Null is refused here as well, unlike in capture_list; a layout without the key passes and
      // has no tracks.
      if (v.get(tracks) != simdjson::SUCCESS) return std::unexpected("the layout's tracks are not a list");
      s.tracks.clear();
      for (element t : tracks) {
        object track;
        if (t.get(track) != simdjson::SUCCESS) return std::unexpected("a track of the layout is not an object");
        s.tracks.push_back(capture_schema_track(track));
      }
    } else if (key == "signature_numerator") s.signature_numerator = capture_number(v);
    else if (key == "signature_denominator") s.signature_denominator = capture_number(v);
    else if (key == "meter_changed") s.meter_changed = capture_truthy(v);
  }
  return s;
}

// A list of records: missing or null reads as none (as the interface's `?? []`), anything else
// that is not a list of objects is not a reply.
template <class Record, class Read>
std::expected<void, std::string> capture_list(element v, std::string_view what, std::vector<Record>& out, Read read,
                                              TextPool& pool) {
  // Leaves `out` as it was, which is why the caller clears it first: a null after an earlier list
  // of the same name then reads as empty.
  if (v.is_null()) return {};
  array items;
  if (v.get(items) != simdjson::SUCCESS) return std::unexpected(std::string(what) + " are not a list");
  // Only a capacity hint. simdjson's count stops at 16777215 for longer lists, but the loop still
  // appends every item.
  out.reserve(items.size());
  for (element item : items) {
    object o;
    // Checked before emplace_back, so a bad item adds no blank record. Those already read stay in
    // `out`, and the caller drops the whole record on failure.
    if (item.get(o) != simdjson::SUCCESS) return std::unexpected("one of the " + std::string(what) + " is not an object");
    read(o, out.emplace_back(), pool);
  }
  return {};
}

std::expected<TakeRecord, std::string> capture_take(object o, TextPool& pool) {
  TakeRecord t;
  // These four are plain numbers and need the mark; the end and last update times are left unset
  // instead when their keys are absent.
  t.started_at_ms = t.event_count = t.creative_event_count = t.heartbeat_count = MISSING_NUMBER;
  bool has_events = false;
  for (auto [key, v] : o) {
    if (key == "id") t.id = capture_id(v);
    else if (key == "name") t.name = capture_string(v);
    else if (key == "display_name") t.display_name = capture_text(v);
    else if (key == "take_origin") t.take_origin = capture_string(v);
    else if (key == "started_at_ms") t.started_at_ms = capture_required_number(v);
    else if (key == "ended_at_ms") t.ended_at_ms = capture_number(v);
    else if (key == "last_updated_at_ms") t.last_updated_at_ms = capture_number(v);
    else if (key == "event_count") t.event_count = capture_required_number(v);
    else if (key == "creative_event_count") t.creative_event_count = capture_required_number(v);
    else if (key == "heartbeat_count") t.heartbeat_count = capture_required_number(v);
    else if (key == "events") {
      array events;
      // Null fails here too: a take must bring a list of events, though the list may be empty.
      if (v.get(events) != simdjson::SUCCESS) return std::unexpected("the take's events are not a list");
      has_events = true;
      t.events.clear();
      t.events.reserve(events.size());
      for (element e : events) {
        object event;
        if (e.get(event) != simdjson::SUCCESS) return std::unexpected("one of the take's events is not an object");
        capture_event(event, t.events.emplace_back(), pool);
      }
    }
  }
  // Can be told only after the loop, as the key may come last.
  if (!has_events) return std::unexpected("the take has no list of events");
  return t;
}

}  // namespace

std::expected<CaptureRecord, std::string> parse_capture_record(std::string_view reply) {
  const auto failed = [](std::string_view why) {
    return std::unexpected("The take's records could not be read: " + std::string(why));
  };
  // Owns the memory that `root` and all views taken from it point into, so it has to stay in scope
  // until the last value is read.
  simdjson::dom::parser parser;
  element root;
  // The reply needs no spare bytes after its end: by default simdjson copies the text into a
  // padded buffer of its own when it must.
  if (auto error = parser.parse(reply.data(), reply.size()).get(root)) return failed(simdjson::error_message(error));
  object top;
  if (root.get(top) != simdjson::SUCCESS) return failed("the reply is not an object");

  CaptureRecord record;
  // One pool serves the take, its events and the three lists, so a track name found in several of
  // them can be shared. The layout does not use it.
  auto pool = std::make_shared<TextPool>();
  bool has_session = false;
  for (auto [key, v] : top) {
    // Starts as success, so branches that leave it alone pass the check at the end of the loop.
    std::expected<void, std::string> read;
    if (key == "session") {
      object session;
      if (v.get(session) != simdjson::SUCCESS) return failed("the take is not an object");
      auto take = capture_take(session, *pool);
      if (!take) return failed(take.error());
      record.session = std::move(*take);
      has_session = true;
    } else if (key == "schema") {
      object schema;
      // Reset first, so the last schema in the reply decides, also when it is null.
      record.schema.reset();
      if (v.get(schema) != simdjson::SUCCESS) continue;  // null: no layout
      auto layout = capture_schema(schema);
      if (!layout) return failed(layout.error());
      record.schema = std::move(*layout);
    } else if (key == "changes") {
      // capture_list appends, so without this a repeated key would join both lists instead of
      // replacing the first.
      record.changes.clear();
      read = capture_list(v, "control moves", record.changes, capture_change, *pool);
    } else if (key == "note_edits") {
      record.note_edits.clear();
      read = capture_list(v, "note edits", record.note_edits, capture_note_edit, *pool);
    } else if (key == "clip_events") {
      record.clip_events.clear();
      read = capture_list(v, "clip events", record.clip_events, capture_clip_event, *pool);
    } else if (key == "moments") {
      // Read as the program reads a take's kept moments; its sentence told after this read's own opening.
      auto moments = parse_moments(simdjson::to_string(v));
      // Cuts the sentence after its first ": " and keeps the rest, so "a: b: c" gives "b: c";
      // failed() then puts its own opening before it.
      if (!moments) return failed(moments.error().substr(moments.error().find(": ") + 2));
      record.moments = std::move(*moments);
    }
    if (!read) return failed(read.error());
  }
  // The one required key. The lists may come before it in the reply, so its absence shows only
  // here.
  if (!has_session) return failed("the reply names no take");
  // Comes after the last reader has run, since they all add texts to the pool.
  pool->seal();
  // The record takes over the pool, so the texts stored there live as long as the record that uses
  // them, after the parser and its buffer are gone.
  record.texts.push_back(std::move(pool));
  return record;
}

}  // namespace tavrin::report
