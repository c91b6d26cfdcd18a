/*
 * Turns stored takes and library projects into JSON text for command replies. Each to_json builds
 * an ordered object, whose keys keep the order of the assignments, and the larger records nest the
 * smaller ones through their own to_json. The to_json_text overloads then pass the finished value
 * through compact, directly or by way of list_text, so one place decides how text is written.
 * Nothing here keeps state between calls.
 */
#include "capture/saved_records.hpp"

#include <nlohmann/json.hpp>

namespace tavrin {
namespace {

using ojson = nlohmann::ordered_json;

// Only an absent value becomes null: a present empty text, 0 or false is written as itself, so the
// receiver can tell the two apart.
template <class T>
ojson or_null(const std::optional<T>& value) {
  return value ? ojson(*value) : ojson(nullptr);
}

// Fills an object owned by the caller instead of returning one, so that a full take can add its
// events to the same object after these keys.
void write_metadata_keys(ojson& out, const SavedSessionMetadata& r) {
  out["id"] = r.id;
  out["name"] = r.name;
  out["project_id"] = or_null(r.project_id);
  out["capture_name"] = or_null(r.capture_name);
  out["capture_status"] = r.capture_status;
  out["project_name"] = or_null(r.project_name);
  out["project_path"] = or_null(r.project_path);
  out["als_path"] = or_null(r.als_path);
  out["take_origin"] = r.take_origin;
  out["display_name"] = or_null(r.display_name);
  out["started_at_ms"] = r.started_at_ms;
  out["ended_at_ms"] = or_null(r.ended_at_ms);
  out["last_updated_at_ms"] = r.last_updated_at_ms;
  out["event_count"] = r.event_count;
  out["creative_event_count"] = r.creative_event_count;
  out["heartbeat_count"] = r.heartbeat_count;
}

// Texts from the library may hold bytes that are not UTF-8 (file names from disk); they are
// replaced rather than failing the whole reply.
std::string compact(const ojson& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

template <class T>
std::string list_text(const std::vector<T>& records) {
  // Starts as an array because a default-made value is null: an empty list must give [] and not
  // null.
  ojson out = ojson::array();
  for (const auto& record : records) out.push_back(to_json(record));
  return compact(out);
}

}  // namespace

ojson to_json(const SavedSessionMetadata& record) {
  ojson out = ojson::object();
  write_metadata_keys(out, record);
  return out;
}

// The key order is the order of these lines, so moving one changes the reply text.
ojson to_json(const SavedSessionEvent& r) {
  ojson out = ojson::object();
  out["id"] = r.id;
  out["type"] = r.type;
  out["timestamp_ms"] = r.timestamp_ms;
  out["summary"] = or_null(r.summary);
  out["title"] = r.title;
  out["description"] = r.description;
  out["source"] = r.source;
  // The payload is stored text and is not parsed: {"a":1} goes out as a JSON string with its
  // quotes escaped, and the receiver has to parse it again.
  out["payload"] = or_null(r.payload);
  out["session_id"] = or_null(r.session_id);
  out["track"] = or_null(r.track);
  out["track_type"] = or_null(r.track_type);
  out["device_id"] = or_null(r.device_id);
  out["device"] = or_null(r.device);
  out["device_chain"] = or_null(r.device_chain);
  out["parameter"] = or_null(r.parameter);
  out["parameter_value"] = or_null(r.parameter_value);
  out["previous_parameter_value"] = or_null(r.previous_parameter_value);
  out["parameter_value_percent"] = or_null(r.parameter_value_percent);
  out["previous_parameter_value_percent"] = or_null(r.previous_parameter_value_percent);
  out["parameter_display_value"] = or_null(r.parameter_display_value);
  out["previous_parameter_display_value"] = or_null(r.previous_parameter_display_value);
  out["parameter_is_quantized"] = or_null(r.parameter_is_quantized);
  out["clip_name"] = or_null(r.clip_name);
  out["sample_name"] = or_null(r.sample_name);
  out["file_path"] = or_null(r.file_path);
  out["bpm"] = or_null(r.bpm);
  out["playing"] = or_null(r.playing);
  out["observed_arrangement_position"] = or_null(r.observed_arrangement_position);
  out["observed_arrangement_beats"] = or_null(r.observed_arrangement_beats);
  out["arrangement_start_beats"] = or_null(r.arrangement_start_beats);
  out["arrangement_end_beats"] = or_null(r.arrangement_end_beats);
  out["is_heartbeat"] = r.is_heartbeat;
  out["action_id"] = or_null(r.action_id);
  out["action_cause"] = or_null(r.action_cause);
  return out;
}

ojson to_json(const SavedSession& record) {
  ojson out = ojson::object();
  write_metadata_keys(out, record.meta);
  // An explicit array, so a take without events still has "events": []. The events keep the order
  // they have in the record.
  ojson events = ojson::array();
  for (const auto& event : record.events) events.push_back(to_json(event));
  out["events"] = std::move(events);
  return out;
}

// The three file times can be null, while the counts and the scan time are plain numbers, where 0
// is written as 0.
ojson to_json(const ProjectFolderMetadata& r) {
  ojson out = ojson::object();
  out["created_at_ms"] = or_null(r.created_at_ms);
  out["modified_at_ms"] = or_null(r.modified_at_ms);
  out["latest_file_modified_at_ms"] = or_null(r.latest_file_modified_at_ms);
  out["file_count"] = r.file_count;
  out["total_size_bytes"] = r.total_size_bytes;
  out["als_file_count"] = r.als_file_count;
  out["audio_file_count"] = r.audio_file_count;
  out["scanned_at_ms"] = r.scanned_at_ms;
  return out;
}

ojson to_json(const SavedProject& r) {
  ojson out = ojson::object();
  out["id"] = r.id;
  out["display_name"] = r.display_name;
  out["ableton_name"] = or_null(r.ableton_name);
  out["ableton_path"] = or_null(r.ableton_path);
  out["archived_at_ms"] = or_null(r.archived_at_ms);
  out["created_at_ms"] = r.created_at_ms;
  out["updated_at_ms"] = r.updated_at_ms;
  out["last_updated_at_ms"] = r.last_updated_at_ms;
  // Both counts are copied from the record and not worked out from the captures list below.
  out["capture_count"] = r.capture_count;
  out["active_capture_count"] = r.active_capture_count;
  ojson captures = ojson::array();
  // These are list rows, so a project's takes carry their metadata but no events.
  for (const auto& capture : r.captures) captures.push_back(to_json(capture));
  out["captures"] = std::move(captures);
  // or_null does not fit here: it builds the JSON value straight from the content, which the
  // library cannot do for this struct through a to_json that takes one argument and returns the
  // value.
  out["folder_metadata"] = r.folder_metadata ? to_json(*r.folder_metadata) : ojson(nullptr);
  return out;
}

// Callers that need text should come through these overloads; the value from to_json still holds
// any invalid bytes, and a plain dump() of it would throw on them.
std::string to_json_text(const SavedSessionMetadata& record) { return compact(to_json(record)); }
std::string to_json_text(const SavedSession& record) { return compact(to_json(record)); }
std::string to_json_text(const SavedProject& record) { return compact(to_json(record)); }
std::string to_json_text(const std::vector<SavedSessionMetadata>& records) { return list_text(records); }
std::string to_json_text(const std::vector<SavedProject>& records) { return list_text(records); }

}  // namespace tavrin
