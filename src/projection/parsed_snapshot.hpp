// A set snapshot as the control surface describes it, read into plain records: tracks with
// their device chains, devices with parameters and rack contents. The readers never fail: a
// missing or mistyped key takes its default, so any snapshot yields some tree.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::schema_projection {

enum class TrackType { Midi, Audio, Return, Group, Master };

std::string_view to_string(TrackType type);
// Exact, case-sensitive texts; anything else (the empty text included) is Audio.
TrackType track_type_from_str(std::string_view text);

enum class DeviceRole { Instrument, MidiEffect, AudioEffect };

std::string_view to_string(DeviceRole role);
// Exactly "instrument" and "midi_effect" are recognised; anything else is an audio effect.
DeviceRole device_role_from_str(std::string_view text);

struct ParsedRackDevice {
  std::optional<std::string> ableton_id;
  std::optional<std::string> name;
  std::optional<std::string> class_name;
  bool operator==(const ParsedRackDevice&) const = default;
};

struct ParsedRackChain {
  std::optional<std::string> ableton_id;
  std::optional<std::string> name;
  int64_t index = 0;
  std::vector<ParsedRackDevice> devices;
  bool operator==(const ParsedRackChain&) const = default;
};

struct ParsedDrumPad {
  std::optional<std::string> ableton_id;
  std::optional<std::string> name;
  std::optional<int64_t> note;
  bool operator==(const ParsedDrumPad&) const = default;
};

struct ParsedRack {
  std::vector<ParsedRackChain> chains;
  std::vector<ParsedDrumPad> drum_pads;
  bool operator==(const ParsedRack&) const = default;
};

struct ParsedParam {
  std::optional<std::string> ableton_id;
  std::optional<std::string> name;
  std::optional<double> value;
  std::optional<std::string> display_value;
  std::optional<double> initial_value;
  std::optional<std::string> initial_display_value;
  std::optional<double> default_value;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> normalized_value;
  std::optional<bool> is_quantized;
  std::vector<std::string> value_items;
  std::optional<int64_t> automation_state;
  std::optional<int64_t> parameter_state;
  std::optional<bool> is_enabled;
  std::vector<ParsedParam> children;
  bool operator==(const ParsedParam&) const = default;
};

struct ParsedDevice {
  std::optional<std::string> ableton_id;
  std::optional<std::string> name;
  DeviceRole role = DeviceRole::AudioEffect;
  std::optional<std::string> class_name;
  std::optional<std::string> preset_name;
  bool enabled = true;
  bool initial_enabled = true;
  uint64_t host_parameter_count = 0;
  std::vector<ParsedParam> parameters;
  std::optional<ParsedRack> rack;
  bool operator==(const ParsedDevice&) const = default;
};

struct ParsedTrack {
  std::optional<std::string> ableton_id;
  std::optional<std::string> name;
  int64_t number = 1;
  std::optional<std::string> color;
  std::optional<std::string> group_id;
  TrackType track_type = TrackType::Audio;
  std::vector<ParsedDevice> devices;
  bool operator==(const ParsedTrack&) const = default;
};

// The tracks, then the return tracks, then the master track of a snapshot.
std::vector<ParsedTrack> parse_session_tree(const nlohmann::json& snapshot);
ParsedTrack parse_track(const nlohmann::json& track, bool is_return);
ParsedDevice parse_device(const nlohmann::json& device);
ParsedParam parse_param(const nlohmann::json& param);
// A JSON number as its JSON text, or a string with a non-blank character, unchanged.
std::optional<std::string> read_id(const nlohmann::json* value);

// Compact rack JSON, every key present in a fixed order (the stored `rack_json` text).
std::string write_rack_json(const ParsedRack& rack);
// Reads stored rack JSON back; fails on malformed text, missing required keys, duplicate keys
// and mistyped values, with the reader's own error text.
std::expected<ParsedRack, std::string> read_rack_json(std::string_view text);

}  // namespace tavrin::schema_projection
