// The instrument presets of a set, track by track: read from VST3 plug-in states (Serum 2,
// Vital, Massive) and from the preset files native instruments and racks were loaded from.
// Plain substring scans over the set's XML text; no XML parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::als_presets {

struct TrackPreset {
  std::optional<std::string> track_name;
  std::string plugin_name;
  std::string preset_name;  // never empty
  std::optional<std::string> preset_author;
  std::optional<std::string> preset_bank;
  std::optional<std::string> state_hash;
  std::optional<std::string> plugin_version;
  size_t position = 0;  // byte offset of the device's start; for sorting only, not serialized

  bool operator==(const TrackPreset&) const = default;
};

// The JSON header of a Serum 2 state.
struct XferHeader {
  std::optional<std::string> product;
  std::optional<std::string> presetName;
  std::optional<std::string> presetAuthor;
  std::optional<std::string> presetDescription;
  std::optional<std::string> hash;
  std::optional<std::string> productVersion;
};

// Every preset of the set, sorted by position (stable). Never fails.
std::vector<TrackPreset> read_presets(std::string_view xml);

// (offset, name) of every track opening whose name can be read, sorted by offset: the
// EffectiveName, else (Live 8) the name the producer typed, empty when it was never named.
std::vector<std::pair<size_t, std::string>> track_starts(std::string_view xml);

// The steps of the plug-in pass, exposed for tests.
std::optional<std::vector<unsigned char>> decode_hex_state(std::string_view hex);
std::optional<XferHeader> parse_xfer_header(std::string_view json);
std::optional<TrackPreset> decode_serum2(const std::vector<unsigned char>& state);
std::optional<TrackPreset> decode_vital(std::string_view plugin_name, const std::vector<unsigned char>& state);
std::optional<TrackPreset> decode_massive(std::string_view plugin_name, const std::vector<unsigned char>& state);

// Keys in order: track_name, plugin_name, preset_name, preset_author, preset_bank, state_hash,
// plugin_version (absent values as null).
nlohmann::ordered_json track_preset_json(const TrackPreset& preset);

}  // namespace tavrin::als_presets
