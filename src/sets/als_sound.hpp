// The sound of a Live Set as a producer knows it: every track's device chain with racks opened,
// the plug-ins, kicks and snares found by name, the samples played and the presets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sets/track_presets.hpp"

namespace tavrin::als_sound {

using als_presets::TrackPreset;

struct ChainDevice {
  std::string name;
  std::string kind;  // "native", "plugin", "rack", "max"
  std::string role;  // "midi", "instrument", "effect"
  std::optional<std::string> preset;
  std::vector<std::vector<ChainDevice>> branches;

  bool operator==(const ChainDevice&) const = default;
};

struct TrackChain {
  std::optional<std::string> track_name;
  std::string track_kind;  // "audio", "group", "midi", "return", "main"
  std::vector<ChainDevice> devices;
};

struct PluginUse {
  std::string name;
  std::string format;  // "VST2", "VST3", "AU"
  std::optional<std::string> track_name;
};

struct DrumUse {
  std::string name;
  std::string source;  // "sample", "pad", "track"
  std::optional<std::string> track_name;
  std::optional<std::string> sample_path;
  std::string played_by;

  bool operator==(const DrumUse&) const = default;
};

struct SampleUse {
  std::string name;
  std::string sample_path;
  std::optional<std::string> track_name;
  uint64_t uses = 1;
  std::string played_by;
};

// Never changed once built: the cache and every reply share one instance.
struct SetSound {
  std::vector<TrackChain> tracks;
  std::vector<PluginUse> plugins;
  std::vector<DrumUse> kicks;
  std::vector<DrumUse> snares;
  std::vector<SampleUse> samples;
  std::vector<TrackPreset> presets;
};

// Working records of the scan, linked by index into flat lists.
struct Track {
  std::string kind;
  std::vector<size_t> devices;
  std::optional<std::string> name;
  std::optional<std::string> user_name;  // Live 8 writes only this; the name falls back to it
};

struct Device {
  std::string tag;
  std::vector<std::vector<size_t>> branches;
  std::optional<std::string> user_name;
  std::optional<std::string> plugin_name;
  std::optional<std::string> preset;
  std::optional<std::string> patch_name;
  size_t track = 0;
  const char* format = nullptr;  // "VST2", "VST3", "AU" or none
};

struct Branch {
  std::optional<std::string> name;
  size_t track = 0;
  std::optional<std::string> user_name;  // as for tracks
};

struct SampleHit {
  std::optional<size_t> branch;
  std::string path;
  const char* source = "";  // the player label
  size_t track = 0;
};

struct Frame {
  size_t depth = 0;
  size_t index = 0;
};

// Everything the scan collected, before assembly.
struct ScanResult {
  std::vector<Track> tracks;
  std::vector<Device> devices;
  std::vector<Branch> pads;
  std::vector<SampleHit> hits;
};

// Racks nested deeper than this are shown without their inner chains; no real set comes close.
inline constexpr size_t MAX_RACK_DEPTH = 64;

// Scans a set's XML text; fails with "at byte {}: {}" on an XML error.
std::expected<SetSound, std::string> read_set_sound(std::string_view xml);
// The scan alone (no assembly), for the rules and their tests.
std::expected<ScanResult, std::string> scan_set(std::string_view xml);
SetSound assemble(const ScanResult& scan, std::vector<TrackPreset> presets);

// Reads a set file through the process-wide cache keyed by path, modification time and size.
std::expected<std::shared_ptr<const SetSound>, std::string> read_set_sound_cached(const std::string& path,
                                                                                   uint64_t modified_ms,
                                                                                   uint64_t size);
std::string file_stem(std::string_view path);
bool is_live_render(std::string_view path);
void set_once(std::optional<std::string>& slot, std::string_view value);

// Naming and drum rules.
enum class DrumPart { Kick, Snare };

std::string native_name(std::string_view tag);
std::string clean_plugin_name(std::string_view name);
std::string kick_name(std::string_view stem);
ChainDevice chain_device(const Device& device, const std::vector<Device>& devices, size_t depth = 0);
std::vector<ChainDevice> links(const std::vector<size_t>& chain, const std::vector<Device>& devices,
                               bool& after_instrument, size_t depth = 0);
bool names_part(DrumPart part, std::string_view text);
bool names_other_part(DrumPart part, std::string_view text);
std::vector<DrumUse> drum_rules(DrumPart part, const std::vector<Track>& tracks, const std::vector<Device>& devices,
                                const std::vector<Branch>& pads, const std::vector<SampleHit>& hits,
                                const std::vector<TrackPreset>& presets);

void to_json(nlohmann::ordered_json& out, const ChainDevice& device);
void to_json(nlohmann::ordered_json& out, const TrackChain& chain);
void to_json(nlohmann::ordered_json& out, const PluginUse& plugin);
void to_json(nlohmann::ordered_json& out, const DrumUse& drum);
void to_json(nlohmann::ordered_json& out, const SampleUse& sample);
void to_json(nlohmann::ordered_json& out, const SetSound& sound);
// ASCII letter case and byte search, as the sound rules compare names.
namespace text {
size_t find(std::string_view hay, std::string_view needle, size_t from = 0);
char lower(char c);
std::string to_lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool iends_with(std::string_view s, std::string_view suffix);
}  // namespace text

// The SetSound as JSON text.
std::string to_json_text(const SetSound& sound, int indent = -1);

}  // namespace tavrin::als_sound
