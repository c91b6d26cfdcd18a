// MIDI note edits: one record per "clip_notes_changed" event, taken from what the control
// surface reported (counts, pitch statistics, the notes before and after). Nothing is computed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::schema_projection {

struct MidiNoteSnapshot {
  std::optional<int64_t> note_id;
  int64_t pitch = 0;
  double start_time = 0;
  double duration = 0;
  std::optional<double> velocity;
  bool mute = false;
  std::optional<double> probability;
  std::optional<double> velocity_deviation;
  std::optional<double> release_velocity;
  bool operator==(const MidiNoteSnapshot&) const = default;
};

struct NoteEdit {
  std::string id;
  std::optional<std::string> track_name;
  std::optional<std::string> track_id;
  std::optional<std::string> clip_name;
  std::optional<std::string> clip_id;
  std::optional<std::string> change_kind;
  std::optional<int64_t> note_count;
  std::optional<int64_t> previous_note_count;
  std::optional<int64_t> distinct_pitches;
  std::optional<int64_t> pitch_min;
  std::optional<int64_t> pitch_max;
  std::optional<int64_t> previous_pitch_min;
  std::optional<int64_t> previous_pitch_max;
  std::optional<std::string> pitch_range;
  std::optional<std::string> previous_pitch_range;
  std::optional<double> velocity_mean;
  std::optional<double> length_beats;
  std::vector<MidiNoteSnapshot> midi_notes;
  std::optional<std::vector<MidiNoteSnapshot>> previous_midi_notes;
  bool midi_notes_truncated = false;
  bool previous_midi_notes_truncated = false;
  std::optional<int64_t> note_snapshot_version;
  std::optional<std::string> summary;
  std::optional<std::string> observed_arrangement_position;
  std::optional<double> observed_arrangement_beats;
  std::optional<double> arrangement_start_beats;
  std::optional<double> arrangement_end_beats;
  uint64_t changed_at_ms = 0;
};

// The readable notes of an array (an object or a nine-value array each); anything else gives none.
std::vector<MidiNoteSnapshot> parse_midi_notes(const nlohmann::json* value);

// Nothing when the payload is absent or not JSON.
std::optional<NoteEdit> parse_note_edit(int64_t event_id, uint64_t timestamp_ms,
                                        const std::optional<std::string>& track_name,
                                        const std::optional<std::string>& track_id,
                                        const std::optional<std::string>& payload);

nlohmann::ordered_json to_json(const MidiNoteSnapshot& note);
nlohmann::ordered_json to_json(const NoteEdit& edit);
std::string to_json_text(const std::vector<NoteEdit>& edits);

}  // namespace tavrin::schema_projection
