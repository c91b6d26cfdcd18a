// The capture records of one take as the Report reads them: plain values mirroring the take's
// Report reply (`load_report_take`), one struct per record kind. A field that may be missing is an
// optional; null and missing read the same.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::report {

using Text = std::optional<std::string>;
using Number = std::optional<double>;

struct StoredEvent {
  std::string id;
  std::string type;
  double timestamp_ms = 0;
  Text summary;
  Text title;
  Text payload;
  Text track;
  Text track_type;
  Text device;
  Text parameter;
  Text clip_name;
  Text sample_name;
  Text file_path;
  Number bpm;
  bool is_heartbeat = false;
  // Whether the reply carried "action_id" at all (null included): only those events take part in
  // the action filter.
  bool has_action_field = false;
  Number action_id;
  Text action_cause;
};

struct TakeRecord {
  std::string id;
  std::string name;
  Text display_name;
  std::string take_origin;
  double started_at_ms = 0;
  Number ended_at_ms;
  Number last_updated_at_ms;
  double event_count = 0;
  double creative_event_count = 0;
  double heartbeat_count = 0;
  std::vector<StoredEvent> events;
};

struct ParameterChange {
  std::string id;
  std::string event_type;
  Text parameter_id;
  Text track_name;
  Text track_id;
  Text device_id;
  Text device_name;
  Text parameter_name;
  Number before_value;
  Number after_value;
  Number before_value_percent;
  Number after_value_percent;
  Text unit;
  std::optional<bool> is_quantized;
  Text als_track_id;
  Text als_device_id;
  Text before_display_value;
  Text after_display_value;
  Text automation_start_position;
  Text observed_arrangement_position;
  double changed_at_ms = 0;
};

struct NoteEdit {
  std::string id;
  Text track_name;
  Text track_id;
  Text clip_name;
  Text clip_id;
  Text change_kind;
  Number note_count;
  Number previous_note_count;
  Number pitch_min;
  Number pitch_max;
  Number previous_pitch_min;
  Number previous_pitch_max;
  Text pitch_range;
  Text previous_pitch_range;
  // The listed notes as compact JSON text, only to tell repeated edits apart; none when absent.
  Text midi_notes_json;
  Text summary;
  Text observed_arrangement_position;
  double changed_at_ms = 0;
};

struct ClipEvent {
  std::string id;
  std::string event_type;
  Text track_name;
  Text track_id;
  Text clip_name;
  Text sample_name;
  Text observed_arrangement_position;
  Number arrangement_start_beats;
  Number arrangement_end_beats;
  double changed_at_ms = 0;
};

struct MomentTarget {
  std::string target_type;
  std::string target_id;
};

struct Moment {
  std::string id;
  std::string title;
  std::string type;
  Number timeline_start_ms;
  Text note;
  std::string confidence;
  double created_at_ms = 0;
  std::vector<MomentTarget> targets;
};

struct SchemaDevice {
  std::string id;
  Text name;
  Text ableton_id;
  Text class_name;  // Live's class ("Eq8"): what the Overview tells mixing devices by
  Text role;        // "instrument", …

  bool operator==(const SchemaDevice&) const = default;
};

struct SchemaTrack {
  std::string id;
  Text ableton_id;
  Text name;
  double number = 0;
  std::string type;
  std::vector<SchemaDevice> devices;

  bool operator==(const SchemaTrack&) const = default;
};

struct ProjectSchema {
  std::vector<SchemaTrack> tracks;
  Number signature_numerator;
  Number signature_denominator;
  bool meter_changed = false;

  bool operator==(const ProjectSchema&) const = default;
};

// One take's six parts.
struct CaptureRecord {
  TakeRecord session;
  std::optional<ProjectSchema> schema;
  std::vector<ParameterChange> changes;
  std::vector<NoteEdit> note_edits;
  std::vector<ClipEvent> clip_events;
  std::vector<Moment> moments;
};

// The records of a take's Report reply ({"session", "schema", "changes", "note_edits",
// "clip_events", "moments", …}); a missing list reads as empty. Fails with a sentence on text that
// is not such a reply.
std::expected<CaptureRecord, std::string> parse_capture_record(std::string_view reply);

// A take's moments as its reply lists them ("moments"), for a reader that holds the rest already.
std::expected<std::vector<Moment>, std::string> parse_moments(std::string_view list);

}  // namespace tavrin::report
