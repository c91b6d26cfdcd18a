/*
 * Turns the JSON payload of one stored event into a NoteEdit with its MIDI notes, and turns such
 * edits back into JSON text. Reading is tolerant at the level of the edit and strict at the level
 * of the note: an odd field leaves the edit standing, while a note with a badly typed field is
 * dropped whole. Writing goes from the list of edits through each edit to its notes, and keeps a
 * key for every field, with null for an absent value. The functions share no state, so they can be
 * called in any order.
 */
#include "projection/note_edits.hpp"

#include <fmt/format.h>

#include "projection/json_values.hpp"
#include "core/outside_json.hpp"

namespace tavrin::schema_projection {
namespace {

using namespace values;
using ojson = nlohmann::ordered_json;

// Absence becomes an explicit null, so a key never disappears from the output. Both branches build
// an ojson because the conditional needs one common type.
template <class T>
ojson opt(const std::optional<T>& value) {
  return value ? ojson(*value) : ojson(nullptr);
}

// Strict field readers: a value of the wrong type makes the note unreadable.
bool read_opt_i64(const json* value, std::optional<int64_t>& out) {
  if (!value || value->is_null()) return true;
  out = integer(value);
  return out.has_value();
}
bool read_opt_f64(const json* value, std::optional<double>& out) {
  if (!value || value->is_null()) return true;
  out = real(value);
  return out.has_value();
}

// Accepts a note as an object with named members or as an array of nine values, and brings both to
// the same set of pointers so that the checks below are written once. Any other shape is refused
// before the pointers are used.
std::optional<MidiNoteSnapshot> read_note(const json& note) {
  MidiNoteSnapshot n;
  const json *note_id, *pitch, *start, *duration, *velocity, *mute, *probability, *deviation, *release;
  if (note.is_object()) {
    note_id = member(note, "note_id");
    pitch = member(note, "pitch");
    start = member(note, "start_time");
    duration = member(note, "duration");
    velocity = member(note, "velocity");
    mute = member(note, "mute");
    probability = member(note, "probability");
    deviation = member(note, "velocity_deviation");
    release = member(note, "release_velocity");
  } else if (note.is_array() && note.size() == 9) {
    // In the array form position alone gives the meaning, so this order must not change: [7, 60,
    // 0.0, 1.0, 100.0, false, null, null, null] is note 7 at pitch 60, starting at 0.0 with
    // duration 1.0. The size test above keeps these indexes in bounds.
    note_id = &note[0];
    pitch = &note[1];
    start = &note[2];
    duration = &note[3];
    velocity = &note[4];
    mute = &note[5];
    probability = &note[6];
    deviation = &note[7];
    release = &note[8];
  } else {
    return std::nullopt;
  }
  auto p = integer(pitch);
  auto s = real(start);
  auto d = real(duration);
  // Tests presence, not value: pitch 0 or start 0.0 passes, but a note without one of the three is
  // refused.
  if (!p || !s || !d) return std::nullopt;
  n.pitch = *p;
  n.start_time = *s;
  n.duration = *d;
  if (!read_opt_i64(note_id, n.note_id)) return std::nullopt;
  if (!read_opt_f64(velocity, n.velocity)) return std::nullopt;
  // Unlike the optional numbers, an explicit null here refuses the note, in the object form too.
  if (mute) {
    // A missing mute is false; in the array form the value itself is required.
    if (!mute->is_boolean()) return std::nullopt;
    n.mute = mute->get<bool>();
  }
  if (!read_opt_f64(probability, n.probability)) return std::nullopt;
  if (!read_opt_f64(deviation, n.velocity_deviation)) return std::nullopt;
  if (!read_opt_f64(release, n.release_velocity)) return std::nullopt;
  return n;
}

}  // namespace

// Unreadable elements are skipped and the rest keep their order, so the result can be shorter than
// the array: three elements with one bad give two notes. A missing or non-array value gives an
// empty list.
std::vector<MidiNoteSnapshot> parse_midi_notes(const json* value) {
  std::vector<MidiNoteSnapshot> notes;
  if (!value || !value->is_array()) return notes;
  notes.reserve(value->size());
  for (const auto& element : *value)
    if (auto note = read_note(element)) notes.push_back(*note);
  return notes;
}

// Gives nothing only when the payload is absent or is not valid JSON; fields that are missing from
// a parsed payload do not reject the edit.
std::optional<NoteEdit> parse_note_edit(int64_t event_id, uint64_t timestamp_ms,
                                        const std::optional<std::string>& track_name,
                                        const std::optional<std::string>& track_id,
                                        const std::optional<std::string>& payload) {
  if (!payload) return std::nullopt;
  auto parsed = outside_json::parse_or_discarded(*payload);
  if (parsed.is_discarded()) return std::nullopt;
  const json* p = &parsed;
  NoteEdit e;
  // Derived from the event id alone, so parsing the same event again gives the same id: event 42
  // becomes "note-edit-42".
  e.id = fmt::format("note-edit-{}", event_id);
  // The caller's value wins whenever it is set, even if empty; the payload is consulted only when
  // the caller has none.
  e.track_name = track_name ? track_name : any_string(member(p, "track_name"));
  e.track_id = track_id ? track_id : any_string(member(p, "track_id"));
  e.clip_name = any_string(member(p, "clip_name"));
  e.clip_id = any_string(member(p, "clip_id"));
  e.change_kind = any_string(member(p, "change_kind"));
  // The counts and pitch bounds are taken as the payload states them, not computed from the parsed
  // notes, so note_count may differ from the size of midi_notes.
  e.note_count = integer(member(p, "note_count"));
  e.previous_note_count = integer(member(p, "previous_note_count"));
  e.distinct_pitches = integer(member(p, "distinct_pitches"));
  e.pitch_min = integer(member(p, "pitch_min"));
  e.pitch_max = integer(member(p, "pitch_max"));
  e.previous_pitch_min = integer(member(p, "previous_pitch_min"));
  e.previous_pitch_max = integer(member(p, "previous_pitch_max"));
  e.pitch_range = any_string(member(p, "pitch_range"));
  e.previous_pitch_range = any_string(member(p, "previous_pitch_range"));
  e.velocity_mean = real(member(p, "velocity_mean"));
  e.length_beats = real(member(p, "length_beats"));
  e.midi_notes = parse_midi_notes(member(p, "midi_notes"));
  // Set only when the member is present, which keeps "no earlier notes recorded" apart from
  // "earlier notes recorded, none readable". A present value that is not an array, such as a
  // string, gives an empty list.
  if (const auto* previous = member(p, "previous_midi_notes")) e.previous_midi_notes = parse_midi_notes(previous);
  // A value that is not a boolean is ignored and the field keeps its default.
  if (const auto* t = member(p, "midi_notes_truncated"); t && t->is_boolean()) e.midi_notes_truncated = t->get<bool>();
  if (const auto* t = member(p, "previous_midi_notes_truncated"); t && t->is_boolean())
    e.previous_midi_notes_truncated = t->get<bool>();
  e.note_snapshot_version = integer(member(p, "note_snapshot_version"));
  e.summary = any_string(member(p, "summary"));
  e.observed_arrangement_position = any_string(member(p, "observed_arrangement_position"));
  e.observed_arrangement_beats = real(member(p, "observed_arrangement_beats"));
  e.arrangement_start_beats = real(member(p, "arrangement_start_beats"));
  e.arrangement_end_beats = real(member(p, "arrangement_end_beats"));
  // The time comes from the caller, not from the payload.
  e.changed_at_ms = timestamp_ms;
  return e;
}

// The ordered JSON type keeps insertion order, so the order of these assignments is the order of
// keys in the output.
ojson to_json(const MidiNoteSnapshot& n) {
  ojson out;
  out["note_id"] = opt(n.note_id);
  out["pitch"] = n.pitch;
  out["start_time"] = n.start_time;
  out["duration"] = n.duration;
  out["velocity"] = opt(n.velocity);
  out["mute"] = n.mute;
  out["probability"] = opt(n.probability);
  out["velocity_deviation"] = opt(n.velocity_deviation);
  out["release_velocity"] = opt(n.release_velocity);
  return out;
}

namespace {
ojson notes_json(const std::vector<MidiNoteSnapshot>& notes) {
  // Starts as an array so that an empty list is written as an array; a default-constructed value
  // would be null.
  auto out = ojson::array();
  for (const auto& n : notes) out.push_back(to_json(n));
  return out;
}
}  // namespace

ojson to_json(const NoteEdit& e) {
  ojson out;
  out["id"] = e.id;
  out["track_name"] = opt(e.track_name);
  out["track_id"] = opt(e.track_id);
  out["clip_name"] = opt(e.clip_name);
  out["clip_id"] = opt(e.clip_id);
  out["change_kind"] = opt(e.change_kind);
  out["note_count"] = opt(e.note_count);
  out["previous_note_count"] = opt(e.previous_note_count);
  out["distinct_pitches"] = opt(e.distinct_pitches);
  out["pitch_min"] = opt(e.pitch_min);
  out["pitch_max"] = opt(e.pitch_max);
  out["previous_pitch_min"] = opt(e.previous_pitch_min);
  out["previous_pitch_max"] = opt(e.previous_pitch_max);
  out["pitch_range"] = opt(e.pitch_range);
  out["previous_pitch_range"] = opt(e.previous_pitch_range);
  out["velocity_mean"] = opt(e.velocity_mean);
  out["length_beats"] = opt(e.length_beats);
  out["midi_notes"] = notes_json(e.midi_notes);
  // Null when the payload had no such member, an empty array when it had one without readable
  // notes.
  out["previous_midi_notes"] = e.previous_midi_notes ? notes_json(*e.previous_midi_notes) : ojson(nullptr);
  out["midi_notes_truncated"] = e.midi_notes_truncated;
  out["previous_midi_notes_truncated"] = e.previous_midi_notes_truncated;
  out["note_snapshot_version"] = opt(e.note_snapshot_version);
  out["summary"] = opt(e.summary);
  out["observed_arrangement_position"] = opt(e.observed_arrangement_position);
  out["observed_arrangement_beats"] = opt(e.observed_arrangement_beats);
  out["arrangement_start_beats"] = opt(e.arrangement_start_beats);
  out["arrangement_end_beats"] = opt(e.arrangement_end_beats);
  out["changed_at_ms"] = e.changed_at_ms;
  return out;
}

// One array holds the edits in the order given; no edits give an empty array.
std::string to_json_text(const std::vector<NoteEdit>& edits) {
  auto out = ojson::array();
  for (const auto& e : edits) out.push_back(to_json(e));
  return values::dump_compact(out);
}

}  // namespace tavrin::schema_projection
