/*
 * Turns the JSON of a snapshot into plain records and carries racks to and from a compact stored
 * text. Control runs down the tree: parse_session_tree calls parse_track, which calls
 * parse_device, which calls parse_param and parse_rack. The stored form is handled apart from
 * that, with write_rack_json and read_rack_json meeting in the key names that rack_to_json writes
 * and rack_from expects. Snapshot racks name their identifiers "id" while stored racks say
 * "ableton_id", so the two rack readers are not interchangeable. The functions share no state;
 * results are returned by value.
 */
#include "projection/parsed_snapshot.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/strict_json.hpp"
#include "projection/json_values.hpp"

namespace tavrin::schema_projection {

using namespace values;

// The views point at string literals, so they stay valid for the life of the program. The return
// after the switch is reached only by a value outside the enumerators, and it agrees with the
// fallback of track_type_from_str.
std::string_view to_string(TrackType type) {
  switch (type) {
    case TrackType::Midi: return "midi";
    case TrackType::Audio: return "audio";
    case TrackType::Return: return "return";
    case TrackType::Group: return "group";
    case TrackType::Master: return "master";
  }
  return "audio";
}

// Inverse of to_string for the five types. "audio" has no test of its own because it shares the
// fallback with unknown text, so a new type needs a line here or it reads back as Audio.
TrackType track_type_from_str(std::string_view text) {
  if (text == "midi") return TrackType::Midi;
  if (text == "return") return TrackType::Return;
  if (text == "group") return TrackType::Group;
  if (text == "master") return TrackType::Master;
  return TrackType::Audio;
}

std::string_view to_string(DeviceRole role) {
  switch (role) {
    case DeviceRole::Instrument: return "instrument";
    case DeviceRole::MidiEffect: return "midi_effect";
    case DeviceRole::AudioEffect: return "audio_effect";
  }
  return "audio_effect";
}

DeviceRole device_role_from_str(std::string_view text) {
  if (text == "instrument") return DeviceRole::Instrument;
  if (text == "midi_effect") return DeviceRole::MidiEffect;
  return DeviceRole::AudioEffect;
}

std::optional<std::string> read_id(const json* value) { return number_or_text(value); }

namespace {

// A usable text role settles the matter even when its word is unknown: role "other" with type 1
// gives AudioEffect, not Instrument. The numeric type is consulted only when there is no usable
// role text. The text test must come before get_ref, which throws on a value that is not a string.
DeviceRole read_role(const json& device) {
  if (const auto* role = member(device, "role"); role && text(role)) return device_role_from_str(role->get_ref<const std::string&>());
  if (auto type = integer(member(device, "type"))) {
    if (*type == 1) return DeviceRole::Instrument;
    if (*type == 4) return DeviceRole::MidiEffect;
    return DeviceRole::AudioEffect;
  }
  return DeviceRole::AudioEffect;
}

// An empty result means that neither key was found. A key that is there but not an array still
// gives a rack, with that list empty, so callers can tell "not a rack" from "a rack with nothing
// in it".
std::optional<ParsedRack> parse_rack(const json& device) {
  const auto* chains = member(device, "chains");
  const auto* pads = member(device, "drum_pads");
  if (!chains && !pads) return std::nullopt;
  ParsedRack rack;
  if (chains && chains->is_array()) {
    int64_t position = 0;
    for (const auto& chain : *chains) {
      ParsedRackChain parsed;
      parsed.ableton_id = read_id(member(chain, "id"));
      parsed.name = text(member(chain, "name"));
      // The fallback is the place in the array, and position advances for chains with their own
      // index too. Three chains with index 5, none and none therefore get 5, 1 and 2; nothing here
      // makes the numbers unique.
      parsed.index = integer(member(chain, "index")).value_or(position);
      if (const auto* devices = member(chain, "devices"); devices && devices->is_array()) {
        for (const auto& inner : *devices) {
          ParsedRackDevice d;
          d.ableton_id = read_id(member(inner, "id"));
          d.name = text(member(inner, "name"));
          d.class_name = text(member(inner, "class_display_name"));
          // The display name is preferred, and class_name fills in only when that gave no text.
          // parse_device uses the same order, so both kinds of device record name their class
          // alike.
          if (!d.class_name) d.class_name = text(member(inner, "class_name"));
          parsed.devices.push_back(std::move(d));
        }
      }
      rack.chains.push_back(std::move(parsed));
      ++position;
    }
  }
  if (pads && pads->is_array()) {
    for (const auto& pad : *pads) {
      ParsedDrumPad parsed;
      parsed.ableton_id = read_id(member(pad, "id"));
      parsed.name = text(member(pad, "name"));
      parsed.note = integer(member(pad, "note"));
      rack.drum_pads.push_back(std::move(parsed));
    }
  }
  return rack;
}

// The slot's own key wins outright: once it is there, the clip is not looked at, even if the flag
// is false or unusable. Without a flag in either place the slot counts as not MIDI.
bool slot_is_midi(const json& slot) {
  if (const auto* own = member(slot, "is_midi_clip")) return flag(own).value_or(false);
  return flag(member(member(slot, "clip"), "is_midi_clip")).value_or(false);
}

}  // namespace

ParsedParam parse_param(const json& param) {
  ParsedParam p;
  p.ableton_id = read_id(member(param, "id"));
  p.name = text(member(param, "name"));
  p.value = real(member(param, "value"));
  p.display_value = text(member(param, "display_value"));
  // The initial pair starts as a copy of the current value and its text, so a freshly parsed
  // parameter shows no change. Both copies have to come after the fields they read.
  p.initial_value = p.value;
  p.initial_display_value = p.display_value;
  p.default_value = real(member(param, "default_value"));
  p.min = real(member(param, "min"));
  p.max = real(member(param, "max"));
  p.normalized_value = real(member(param, "normalized_value"));
  p.is_quantized = flag(member(param, "is_quantized"));
  if (const auto* items = member(param, "value_items"); items && items->is_array()) {
    // Items that give no text are dropped without a placeholder, so later labels move up and a
    // position in value_items can differ from the position in the snapshot.
    for (const auto& item : *items)
      if (auto s = text(&item)) p.value_items.push_back(std::move(*s));
  }
  p.automation_state = integer(member(param, "automation_state"));
  p.parameter_state = integer(member(param, "state"));
  p.is_enabled = flag(member(param, "is_enabled"));
  // Children are full parameters read by this same function, so the record nests as deeply as the
  // JSON does and keeps its order.
  if (const auto* children = member(param, "children"); children && children->is_array()) {
    p.children.reserve(children->size());
    for (const auto& child : *children) p.children.push_back(parse_param(child));
  }
  return p;
}

ParsedDevice parse_device(const json& device) {
  ParsedDevice d;
  d.ableton_id = read_id(member(device, "id"));
  d.name = text(member(device, "name"));
  d.role = read_role(device);
  d.class_name = text(member(device, "class_display_name"));
  if (!d.class_name) d.class_name = text(member(device, "class_name"));
  d.preset_name = text(member(device, "preset_name"));
  // A device without a usable is_active counts as enabled.
  d.enabled = flag(member(device, "is_active")).value_or(true);
  d.initial_enabled = d.enabled;
  if (const auto* params = member(device, "parameters"); params && params->is_array()) {
    d.parameters.reserve(params->size());
    for (const auto& param : *params) d.parameters.push_back(parse_param(param));
  }
  // The fallback count covers the top-level parameters alone, not their children. It must follow
  // the loop above, which fills the list. With 8 parsed parameters, a stated count of 128 gives
  // 128, while -1, 12.5 or a text leaves 8.
  d.host_parameter_count = d.parameters.size();
  if (const auto* count = member(device, "host_parameter_count")) {
    // The unsigned test comes first because is_number_integer is also true for unsigned numbers,
    // and reading one above the int64_t maximum as signed would not keep its value. The second
    // branch takes signed numbers that are not negative, so the cast cannot wrap.
    if (count->is_number_unsigned()) d.host_parameter_count = count->get<uint64_t>();
    else if (count->is_number_integer() && count->get<int64_t>() >= 0)
      d.host_parameter_count = static_cast<uint64_t>(count->get<int64_t>());
  }
  d.rack = parse_rack(device);
  return d;
}

ParsedTrack parse_track(const json& track, bool is_return) {
  ParsedTrack t;
  t.ableton_id = read_id(member(track, "id"));
  t.name = text(member(track, "name"));
  // Turns a zero-based index into a one-based number: index 0 gives 1 and index 4 gives 5. The
  // largest int64_t is kept as it is, since adding one would be signed overflow. Without an index
  // the record keeps its default of 1.
  if (auto index = integer(member(track, "index")))
    t.number = *index == std::numeric_limits<int64_t>::max() ? *index : *index + 1;
  t.color = number_or_text(member(track, "color"));
  t.group_id = read_id(member(track, "group_track_id"));
  if (!t.group_id) t.group_id = read_id(member(track, "group_track"));
  // Devices are read before the type is chosen, because the choice below may depend on their
  // roles.
  if (const auto* devices = member(track, "devices"); devices && devices->is_array()) {
    t.devices.reserve(devices->size());
    for (const auto& device : *devices) t.devices.push_back(parse_device(device));
  }

  // The first matching test decides: the caller's is_return, then is_foldable, then
  // has_midi_input. A foldable track with MIDI input is therefore a Group.
  if (is_return) {
    t.track_type = TrackType::Return;
  } else if (flag(member(track, "is_foldable")).value_or(false)) {
    t.track_type = TrackType::Group;
  } else if (auto midi_input = flag(member(track, "has_midi_input"))) {
    t.track_type = *midi_input ? TrackType::Midi : TrackType::Audio;
  } else {
    // Reached when has_midi_input gives no usable flag, so the type is inferred from content. One
    // instrument is enough for Midi; otherwise one MIDI clip slot is. With no slots array the
    // record keeps its default, Audio, and an empty array gives Audio as well.
    bool has_instrument = false;
    for (const auto& d : t.devices) has_instrument = has_instrument || d.role == DeviceRole::Instrument;
    if (has_instrument) {
      t.track_type = TrackType::Midi;
    } else if (const auto* slots = member(track, "clip_slots"); slots && slots->is_array()) {
      bool midi = false;
      for (const auto& slot : *slots) midi = midi || slot_is_midi(slot);
      t.track_type = midi ? TrackType::Midi : TrackType::Audio;
    }
  }
  return t;
}

// Each track's number comes from its own index, not from its place in the result, so a regular
// track and a return track can carry the same number.
std::vector<ParsedTrack> parse_session_tree(const json& snapshot) {
  std::vector<ParsedTrack> tracks;
  if (const auto* list = member(snapshot, "tracks"); list && list->is_array()) {
    tracks.reserve(list->size());
    for (const auto& track : *list) tracks.push_back(parse_track(track, false));
  }
  if (const auto* list = member(snapshot, "return_tracks"); list && list->is_array()) {
    for (const auto& track : *list) tracks.push_back(parse_track(track, true));
  }
  // The test is for the presence of the id key, not its value, so a master object with a null id
  // still yields a track and one without the key yields none.
  if (const auto* master = member(snapshot, "master_track"); master && master->is_object() && master->contains("id")) {
    auto parsed = parse_track(*master, false);
    // Replaces whatever type parse_track inferred, which has no case for the master.
    parsed.track_type = TrackType::Master;
    if (!parsed.name) parsed.name = "Main";
    tracks.push_back(std::move(parsed));
  }
  return tracks;
}

// ---- rack JSON ----

namespace {

// An empty optional becomes an explicit null, which keeps the key in the output; opt_string reads
// that null back as empty.
nlohmann::ordered_json opt(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Builds messages such as "invalid type: number, expected a string" for a name of 7.
std::string type_error(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", value.type_name(), expected);
}

using Expect = std::expected<void, std::string>;

// Writes error only when the key is missing, so callers test the pointer and then pass the message
// on.
const json* required(const json& object, std::string_view key, std::string& error) {
  const auto* value = member(object, key);
  if (!value) error = fmt::format("missing field `{}`", key);
  return value;
}

// A missing key and a null both succeed and leave out untouched, which is empty in the fresh
// records passed here. Text is taken as it stands, blank or not; other types are an error.
Expect opt_string(const json& object, std::string_view key, std::optional<std::string>& out) {
  const auto* value = member(object, key);
  if (!value || value->is_null()) return {};
  if (!value->is_string()) return std::unexpected(type_error(*value, "a string"));
  out = value->get<std::string>();
  return {};
}

std::expected<int64_t, std::string> strict_i64(const json& value) {
  if (auto n = integer(&value)) return *n;
  return std::unexpected(type_error(value, "i64"));
}

// Stops at the first problem and returns no partial rack. Both top-level keys are required before
// either is checked for type, so {"chains":5} reports the missing `drum_pads` rather than the
// number. Keys that are not looked up are ignored.
std::expected<ParsedRack, std::string> rack_from(const json& root) {
  if (!root.is_object()) return std::unexpected(type_error(root, "struct ParsedRack"));
  std::string error;
  const auto* chains = required(root, "chains", error);
  if (!chains) return std::unexpected(error);
  const auto* pads = required(root, "drum_pads", error);
  if (!pads) return std::unexpected(error);
  if (!chains->is_array()) return std::unexpected(type_error(*chains, "a sequence"));
  if (!pads->is_array()) return std::unexpected(type_error(*pads, "a sequence"));
  ParsedRack rack;
  for (const auto& chain : *chains) {
    if (!chain.is_object()) return std::unexpected(type_error(chain, "struct ParsedRackChain"));
    ParsedRackChain c;
    if (auto ok = opt_string(chain, "ableton_id", c.ableton_id); !ok) return std::unexpected(ok.error());
    if (auto ok = opt_string(chain, "name", c.name); !ok) return std::unexpected(ok.error());
    // Unlike parse_rack, there is no fallback to the position: rack_to_json writes an index for
    // every chain, so a missing one is an error.
    const auto* index = required(chain, "index", error);
    if (!index) return std::unexpected(error);
    auto index_value = strict_i64(*index);
    if (!index_value) return std::unexpected(index_value.error());
    c.index = *index_value;
    const auto* devices = required(chain, "devices", error);
    if (!devices) return std::unexpected(error);
    if (!devices->is_array()) return std::unexpected(type_error(*devices, "a sequence"));
    for (const auto& device : *devices) {
      if (!device.is_object()) return std::unexpected(type_error(device, "struct ParsedRackDevice"));
      ParsedRackDevice d;
      if (auto ok = opt_string(device, "ableton_id", d.ableton_id); !ok) return std::unexpected(ok.error());
      if (auto ok = opt_string(device, "name", d.name); !ok) return std::unexpected(ok.error());
      if (auto ok = opt_string(device, "class_name", d.class_name); !ok) return std::unexpected(ok.error());
      c.devices.push_back(std::move(d));
    }
    rack.chains.push_back(std::move(c));
  }
  for (const auto& pad : *pads) {
    if (!pad.is_object()) return std::unexpected(type_error(pad, "struct ParsedDrumPad"));
    ParsedDrumPad p;
    if (auto ok = opt_string(pad, "ableton_id", p.ableton_id); !ok) return std::unexpected(ok.error());
    if (auto ok = opt_string(pad, "name", p.name); !ok) return std::unexpected(ok.error());
    if (const auto* note = member(pad, "note"); note && !note->is_null()) {
      auto value = strict_i64(*note);
      if (!value) return std::unexpected(value.error());
      p.note = *value;
    }
    rack.drum_pads.push_back(std::move(p));
  }
  return rack;
}

}  // namespace

// ordered_json keeps insertion order, so the order of the assignments is the order of the stored
// text. Key names must stay in step with rack_from, and names and order with write_rack, which
// spells out the same layout by hand.
nlohmann::ordered_json rack_to_json(const ParsedRack& rack) {
  // Starting from array() matters for empty lists: a default-made value would be written as null,
  // which rack_from rejects. An empty rack becomes {"chains":[],"drum_pads":[]}.
  auto chains = nlohmann::ordered_json::array();
  for (const auto& chain : rack.chains) {
    auto devices = nlohmann::ordered_json::array();
    for (const auto& d : chain.devices) {
      nlohmann::ordered_json device;
      device["ableton_id"] = opt(d.ableton_id);
      device["name"] = opt(d.name);
      device["class_name"] = opt(d.class_name);
      devices.push_back(std::move(device));
    }
    nlohmann::ordered_json c;
    c["ableton_id"] = opt(chain.ableton_id);
    c["name"] = opt(chain.name);
    c["index"] = chain.index;
    c["devices"] = std::move(devices);
    chains.push_back(std::move(c));
  }
  auto pads = nlohmann::ordered_json::array();
  for (const auto& pad : rack.drum_pads) {
    nlohmann::ordered_json p;
    p["ableton_id"] = opt(pad.ableton_id);
    p["name"] = opt(pad.name);
    p["note"] = pad.note ? nlohmann::ordered_json(*pad.note) : nlohmann::ordered_json(nullptr);
    pads.push_back(std::move(p));
  }
  nlohmann::ordered_json out;
  out["chains"] = std::move(chains);
  out["drum_pads"] = std::move(pads);
  return out;
}

std::string write_rack_json(const ParsedRack& rack) { return dump_compact(rack_to_json(rack)); }

std::expected<json, std::string> parse_strict_json(std::string_view text) { return strict_json::parse(text); }

std::expected<ParsedRack, std::string> read_rack_json(std::string_view text) {
  auto root = parse_strict_json(text);
  if (!root) return std::unexpected(root.error());
  return rack_from(*root);
}

}  // namespace tavrin::schema_projection
