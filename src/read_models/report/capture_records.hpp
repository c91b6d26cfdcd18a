// The capture records of one take as the Report reads them: plain values mirroring the take's
// Report reply (`load_report_take`), one struct per record kind. A field that may be missing is an
// optional; null and missing read the same. The texts of events, moves, note edits and clip events
// (and an event's content) are views into the pools their `CaptureRecord` holds (`texts`): a record
// is copied with its pools, and one of its events is read only while a holder of its record lives.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "read_models/report/text_pool.hpp"

namespace tavrin::report {

using Text = std::optional<std::string>;
using Number = std::optional<double>;

// What an event carries beyond its head, only for the types the Report reads whole (renames,
// tempo, files, …): a long take's knob turns, note edits and clip arrivals come without it.
struct EventContent {
  StoredText summary;
  StoredText title;
  StoredText payload;
  StoredText track;
  StoredText track_type;
  StoredText device;
  StoredText parameter;
  StoredText clip_name;
  StoredText sample_name;
  StoredText file_path;
  Number bpm;
};

struct StoredEvent {
  StoredString id;
  StoredString type;
  double timestamp_ms = 0;
  Number action_id;
  StoredText action_cause;
  bool is_heartbeat = false;
  // Whether the reply carried "action_id" at all (null included): only those events take part in
  // the action filter.
  bool has_action_field = false;

  // The content, empty for an event that has none.
  const EventContent& content() const { return content_ ? *content_ : NO_CONTENT; }
  bool has_content() const { return content_ != nullptr; }
  // Kept in `pool`, which the event's record must hold: most events have no content, and a head
  // without its dozen empty fields is a third of the size.
  void set_content(const EventContent& content, TextPool& pool) { content_ = pool.keep(content); }

 private:
  static constexpr EventContent NO_CONTENT{};
  const EventContent* content_ = nullptr;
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

// What names the control a move turned: the same on each of its moves, kept once per control.
struct ControlNames {
  StoredText parameter_id;
  StoredText track_name;
  StoredText track_id;
  StoredText device_id;
  StoredText device_name;
  StoredText parameter_name;
  StoredText unit;
};

// What few moves carry: Live's ids of the set, whether the control is quantized, where an
// automation starts or the arrangement stood.
struct MoveExtras {
  std::optional<bool> is_quantized;
  StoredText als_track_id;
  StoredText als_device_id;
  StoredText automation_start_position;
  StoredText observed_arrangement_position;
};

struct ParameterChange {
  StoredString id;
  StoredString event_type;
  Number before_value;
  Number after_value;
  Number before_value_percent;
  Number after_value_percent;
  StoredText before_display_value;
  StoredText after_display_value;
  double changed_at_ms = 0;

  // Both empty unless set. Kept in `pool`, which the move's record must hold: a long take's moves
  // are most of its records, and each of them naming its control in seven texts cost 112 bytes.
  const ControlNames& control() const { return control_ ? *control_ : NO_CONTROL; }
  const MoveExtras& extras() const { return extras_ ? *extras_ : NO_EXTRAS; }
  // Once per control and pool (its texts must be the pool's own repeated ones to be found again).
  void set_control(const ControlNames& names, TextPool& pool) { control_ = pool.keep_repeated(names); }
  // Kept only when one of them is set.
  void set_extras(const MoveExtras& extras, TextPool& pool) {
    const bool any = extras.is_quantized || extras.als_track_id || extras.als_device_id ||
                     extras.automation_start_position || extras.observed_arrangement_position;
    extras_ = any ? pool.keep(extras) : nullptr;
  }
  bool has_control() const { return control_ != nullptr; }
  bool has_extras() const { return extras_ != nullptr; }

 private:
  static constexpr ControlNames NO_CONTROL{};
  static constexpr MoveExtras NO_EXTRAS{};
  const ControlNames* control_ = nullptr;
  const MoveExtras* extras_ = nullptr;
};

struct NoteEdit {
  StoredString id;
  StoredText track_name;
  StoredText track_id;
  StoredText clip_name;
  StoredText clip_id;
  StoredText change_kind;
  Number note_count;
  Number previous_note_count;
  Number pitch_min;
  Number pitch_max;
  Number previous_pitch_min;
  Number previous_pitch_max;
  StoredText pitch_range;
  StoredText previous_pitch_range;
  // The listed notes as compact JSON text, only to tell repeated edits apart; none when absent.
  StoredText midi_notes_json;
  StoredText summary;
  StoredText observed_arrangement_position;
  double changed_at_ms = 0;
};

struct ClipEvent {
  StoredString id;
  StoredString event_type;
  StoredText track_name;
  StoredText track_id;
  StoredText clip_name;
  StoredText sample_name;
  StoredText observed_arrangement_position;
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
  // Where the texts above live.
  TextPools texts;
};

// A take's moments as its reply lists them ("moments"), for a reader that holds the rest already.
std::expected<std::vector<Moment>, std::string> parse_moments(std::string_view list);

}  // namespace tavrin::report
