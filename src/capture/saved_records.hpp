// Stored takes as the interface receives them: one take with its events, one stored event, one
// row of a take list, and one library project with its takes and folder facts. They are
// written, never read back; each writes all of its keys, in a fixed order, absent values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavrin {

struct SavedSessionMetadata {
  std::string id;
  std::string name;
  std::optional<std::string> project_id;
  std::optional<std::string> capture_name;
  std::string capture_status;
  std::optional<std::string> project_name;
  std::optional<std::string> project_path;
  std::optional<std::string> als_path;
  std::string take_origin;
  std::optional<std::string> display_name;
  uint64_t started_at_ms = 0;
  std::optional<uint64_t> ended_at_ms;
  uint64_t last_updated_at_ms = 0;
  uint64_t event_count = 0;
  uint64_t creative_event_count = 0;
  uint64_t heartbeat_count = 0;
};

struct SavedSessionEvent {
  std::string id;  // the row id as decimal digits
  std::string type;
  uint64_t timestamp_ms = 0;
  std::optional<std::string> summary;
  std::string title;
  std::string description;
  std::string source;
  std::optional<std::string> payload;
  std::optional<std::string> session_id;
  std::optional<std::string> track;
  std::optional<std::string> track_type;
  std::optional<std::string> device_id;
  std::optional<std::string> device;
  std::optional<std::string> device_chain;
  std::optional<std::string> parameter;
  std::optional<double> parameter_value;
  std::optional<double> previous_parameter_value;
  std::optional<double> parameter_value_percent;
  std::optional<double> previous_parameter_value_percent;
  std::optional<std::string> parameter_display_value;
  std::optional<std::string> previous_parameter_display_value;
  std::optional<bool> parameter_is_quantized;
  std::optional<std::string> clip_name;
  std::optional<std::string> sample_name;
  std::optional<std::string> file_path;
  std::optional<double> bpm;
  std::optional<bool> playing;
  std::optional<std::string> observed_arrangement_position;
  std::optional<double> observed_arrangement_beats;
  std::optional<double> arrangement_start_beats;
  std::optional<double> arrangement_end_beats;
  bool is_heartbeat = false;
  std::optional<int64_t> action_id;
  std::optional<std::string> action_cause;
};

struct SavedSession {
  SavedSessionMetadata meta;  // written flat: its 16 keys come first
  std::vector<SavedSessionEvent> events;
};

struct ProjectFolderMetadata {
  std::optional<uint64_t> created_at_ms;
  std::optional<uint64_t> modified_at_ms;
  std::optional<uint64_t> latest_file_modified_at_ms;
  uint64_t file_count = 0;
  uint64_t total_size_bytes = 0;
  uint64_t als_file_count = 0;
  uint64_t audio_file_count = 0;
  uint64_t scanned_at_ms = 0;
};

struct SavedProject {
  std::string id;
  std::string display_name;
  std::optional<std::string> ableton_name;
  std::optional<std::string> ableton_path;
  std::optional<uint64_t> archived_at_ms;
  uint64_t created_at_ms = 0;
  uint64_t updated_at_ms = 0;
  uint64_t last_updated_at_ms = 0;
  uint64_t capture_count = 0;
  uint64_t active_capture_count = 0;
  std::vector<SavedSessionMetadata> captures;
  std::optional<ProjectFolderMetadata> folder_metadata;
};

nlohmann::ordered_json to_json(const SavedSessionMetadata& record);
nlohmann::ordered_json to_json(const SavedSessionEvent& record);
nlohmann::ordered_json to_json(const SavedSession& record);
nlohmann::ordered_json to_json(const ProjectFolderMetadata& record);
nlohmann::ordered_json to_json(const SavedProject& record);

// Compact JSON text of a record, as sent in a command reply.
std::string to_json_text(const SavedSessionMetadata& record);
std::string to_json_text(const SavedSession& record);
std::string to_json_text(const SavedProject& record);
std::string to_json_text(const std::vector<SavedSessionMetadata>& records);
std::string to_json_text(const std::vector<SavedProject>& records);

// Stored times are signed; a record carries them unsigned, so a negative value reads as 0.
inline uint64_t stored_unsigned(int64_t value) { return value < 0 ? 0 : static_cast<uint64_t>(value); }

}  // namespace tavrin
