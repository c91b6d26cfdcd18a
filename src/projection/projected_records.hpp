// A take's set as projected and read back: tracks in order, each with its devices, each device
// with its parameter tree and rack. Written to the interface as JSON; never read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "projection/parsed_snapshot.hpp"

namespace tavrin::schema_projection {

struct ParameterObj {
  std::string id;
  std::string device_id;
  std::optional<std::string> parent_parameter_id;
  std::optional<std::string> name;
  std::optional<double> value;
  std::optional<std::string> display_value;
  std::optional<double> initial_value;
  std::optional<std::string> initial_display_value;
  std::optional<double> default_value;
  std::optional<std::string> unit;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> normalized_value;
  std::optional<bool> is_quantized;
  std::vector<std::string> value_items;
  std::optional<int64_t> automation_state;
  std::optional<int64_t> state;
  std::optional<bool> is_enabled;
  std::vector<ParameterObj> children;
};

struct DeviceObj {
  std::string id;
  std::string track_id;
  std::optional<std::string> ableton_id;
  std::optional<std::string> als_id;  // left out of the JSON when absent
  std::optional<std::string> name;
  DeviceRole role = DeviceRole::AudioEffect;
  int64_t chain_index = 0;
  bool enabled = true;
  bool initial_enabled = true;
  uint64_t host_parameter_count = 0;
  std::optional<std::string> class_name;
  std::optional<std::string> preset_name;
  std::vector<ParameterObj> parameters;
  std::optional<ParsedRack> rack;  // always written; null for a device that is not a rack
};

struct TrackObj {
  std::string id;
  std::optional<std::string> ableton_id;
  std::optional<std::string> als_id;  // left out of the JSON when absent
  std::optional<std::string> name;
  int64_t number = 0;
  TrackType type = TrackType::Audio;
  std::optional<std::string> color;
  std::optional<std::string> group_id;
  int64_t chain_index = 0;
  std::vector<DeviceObj> devices;
};

struct ProjectSchema {
  std::string session_id;
  std::string name;
  bool has_snapshot = false;
  std::vector<TrackObj> tracks;
  std::optional<int64_t> signature_numerator;
  std::optional<int64_t> signature_denominator;
  bool meter_changed = false;
};

nlohmann::ordered_json to_json(const ParameterObj& parameter);
nlohmann::ordered_json to_json(const DeviceObj& device);
nlohmann::ordered_json to_json(const TrackObj& track);
nlohmann::ordered_json to_json(const ProjectSchema& schema);
// Compact JSON text, as sent in a command reply.
std::string to_json_text(const ProjectSchema& schema);

}  // namespace tavrin::schema_projection
