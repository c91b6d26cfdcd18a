// Reading Live Sets: a set file is a gzip stream holding the set's XML document. Also two small
// scanners that pull single values out of set text (or JSON inside a plug-in state).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::als_presets {

// The most a set may inflate to; one byte more is refused.
inline constexpr size_t MAX_SET_BYTES = 536'870'912;
inline constexpr const char* TOO_LARGE_TEXT = "set is larger than Tavrin will decompress";

// The whole XML document of the set, invalid UTF-8 replaced by U+FFFD; or
// "cannot open {path}: {why}" / "cannot read {path}: {why}".
std::expected<std::string, std::string> read_set_xml(std::string_view path);

// The first non-empty `<Tag Value="…"` value within `window` bytes after `start`, with the five
// predefined entities decoded.
std::optional<std::string> attribute_after(std::string_view text, size_t start, std::string_view tag,
                                           size_t window);

// The string value after the first occurrence of the quoted key, simple escapes decoded.
std::optional<std::string> json_string_field(std::string_view text, std::string_view key);

}  // namespace tavrin::als_presets

// Instrument presets of a set: names read from VST3 plug-in states (Serum 2, Vital, Massive)
// and from the preset files that native instruments and racks were loaded from.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::als_presets {

// One preset found in a set; `position` (the device's byte offset) only orders the list.
struct TrackPreset {
  std::optional<std::string> track_name;
  std::string plugin_name;
  std::string preset_name;
  std::optional<std::string> preset_author;
  std::optional<std::string> preset_bank;
  std::optional<std::string> state_hash;
  std::optional<std::string> plugin_version;
  size_t position = 0;

  bool operator==(const TrackPreset&) const = default;
};

// The JSON header inside a Serum 2 state.
struct XferHeader {
  std::optional<std::string> product;
  std::optional<std::string> presetName;
  std::optional<std::string> presetAuthor;
  std::optional<std::string> presetDescription;
  std::optional<std::string> hash;
  std::optional<std::string> productVersion;
};

// A reply row of `get_als_presets`.
struct AlsPresets {
  std::string path;
  std::vector<TrackPreset> presets;
  bool readable = false;
};

// A reply row of `get_als_file_times`.
struct AlsFileTimes {
  std::string path;
  std::optional<uint64_t> created_ms;
  std::optional<uint64_t> modified_ms;
};

// Most bytes decoded from one hexadecimal plug-in state.
inline constexpr size_t MAX_STATE_BYTES = 65'536;
// Bytes after a track tag searched for its name; bytes of a native device's preset region.
inline constexpr size_t TRACK_NAME_WINDOW = 8'192;
inline constexpr size_t PRESET_REGION_BYTES = 4'096;

// Every preset of a set's XML text, in document order. Never fails.
std::vector<TrackPreset> read_presets(std::string_view xml);

// (offset, effective name) of every track element with a readable name, by offset.
std::vector<std::pair<size_t, std::string>> track_starts(std::string_view xml);
// The name of the track element that opened last before `position`, if any.
std::optional<std::string> track_at(const std::vector<std::pair<size_t, std::string>>& starts, size_t position);

// Hexadecimal state text to bytes (white space skipped, at most MAX_STATE_BYTES); none when malformed.
std::optional<std::vector<uint8_t>> decode_hex_state(std::string_view hex);

// What a state decoder found; `preset_name` is never empty.
struct DecodedPreset {
  std::string preset_name;
  std::optional<std::string> preset_author;
  std::optional<std::string> preset_bank;
  std::optional<std::string> state_hash;
  std::optional<std::string> plugin_version;
};
// One JSON object into the header; a repeated or non-text header field fails.
std::optional<XferHeader> parse_xfer_header(std::string_view json_object);
std::optional<DecodedPreset> decode_serum2(std::span<const uint8_t> state);
std::optional<DecodedPreset> decode_vital(std::string_view plugin_name, std::span<const uint8_t> state);
std::optional<DecodedPreset> decode_massive(std::string_view plugin_name, std::span<const uint8_t> state);

// The file's creation and modification times (following links); both none when unreadable.
AlsFileTimes file_times(const std::string& path);

void to_json(nlohmann::ordered_json& out, const TrackPreset& preset);
void to_json(nlohmann::ordered_json& out, const AlsPresets& row);
void to_json(nlohmann::ordered_json& out, const AlsFileTimes& row);

// Byte searching and ASCII letter case, shared by the set readers.
namespace text {
// Offset of `needle` in `hay` at or after `from`, or npos (the C library's fast searcher).
size_t find(std::string_view hay, std::string_view needle, size_t from = 0);
// The same within [from, end).
size_t find_in_range(std::string_view hay, std::string_view needle, size_t from, size_t end);
char lower(char c);
std::string to_lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool iends_with(std::string_view s, std::string_view suffix);
}  // namespace text

}  // namespace tavrin::als_presets

namespace tavrin::commands {
class Dispatcher;
void register_als_presets_commands(Dispatcher& dispatcher);
}  // namespace tavrin::commands
