// The fields of a control move and of a note edit, in the order the take's reply gives them. The
// Report's view and the Changelog's sitting both send these records, each with its own number rule
// and its own way of writing the time, so the time is left to the caller.
#pragma once

#include "read_models/report/capture_records.hpp"

namespace tavrin::report {

template <class Object>
void change_fields(Object& o, const ParameterChange& c) {
  const ControlNames& names = c.control();
  const MoveExtras& extras = c.extras();
  o.text("id", c.id);
  o.text("event_type", c.event_type);
  o.text("parameter_id", names.parameter_id);
  o.text("track_name", names.track_name);
  o.text("track_id", names.track_id);
  o.text("device_id", names.device_id);
  o.text("device_name", names.device_name);
  o.text("parameter_name", names.parameter_name);
  o.number("before_value", c.before_value);
  o.number("after_value", c.after_value);
  o.number("before_value_percent", c.before_value_percent);
  o.number("after_value_percent", c.after_value_percent);
  o.text("unit", names.unit);
  o.flag("is_quantized", extras.is_quantized);
  o.text("als_track_id", extras.als_track_id);
  o.text("als_device_id", extras.als_device_id);
  o.text("before_display_value", c.before_display_value);
  o.text("after_display_value", c.after_display_value);
  o.text("automation_start_position", extras.automation_start_position);
  o.text("observed_arrangement_position", extras.observed_arrangement_position);
}

template <class Object>
void note_edit_fields(Object& o, const NoteEdit& e) {
  o.text("id", e.id);
  o.text("track_name", e.track_name);
  o.text("track_id", e.track_id);
  o.text("clip_name", e.clip_name);
  o.text("clip_id", e.clip_id);
  o.text("change_kind", e.change_kind);
  o.number("note_count", e.note_count);
  o.number("previous_note_count", e.previous_note_count);
  o.number("pitch_min", e.pitch_min);
  o.number("pitch_max", e.pitch_max);
  o.number("previous_pitch_min", e.previous_pitch_min);
  o.number("previous_pitch_max", e.previous_pitch_max);
  o.text("pitch_range", e.pitch_range);
  o.text("previous_pitch_range", e.previous_pitch_range);
  if (e.midi_notes_json) o.key("midi_notes") += *e.midi_notes_json;  // compact JSON as stored
  o.text("summary", e.summary);
  o.text("observed_arrangement_position", e.observed_arrangement_position);
}

}  // namespace tavrin::report
