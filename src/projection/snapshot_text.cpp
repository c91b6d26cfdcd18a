/*
 * Turns the JSON text of a set snapshot into parsed tracks with their devices, parameters and
 * racks. The text entry point runs a per-thread simdjson parser and walks its tree; if that parser
 * reports an error, the text goes to the general JSON document instead. On the fast path each
 * object is scanned once, its known keys are kept in slots, and small converters then turn the
 * slots into typed values. Control runs from the snapshot to tracks, then devices, then parameters
 * and racks. A value of the wrong type becomes an absent field or a default, so it does not fail
 * the snapshot.
 */
#include "projection/snapshot_text.hpp"

#include <simdjson.h>

#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "capture/payload_readers.hpp"
#include "core/outside_json.hpp"

namespace tavrin::schema_projection {
namespace {

// Callers reserve SNAPSHOT_TEXT_PADDING without including simdjson, so this stops the build if the
// library ever needs more spare bytes than that constant promises.
static_assert(simdjson::SIMDJSON_PADDING <= SNAPSHOT_TEXT_PADDING);

using simdjson::dom::element;
using simdjson::dom::element_type;
// A key's value when the object has it. Objects are read field by field and a later field
// replaces an earlier one of the same name, as in the general document.
using Slot = std::optional<element>;

// The value rules of the document readers (see json_values.hpp), on the fast parser's values.

std::optional<std::string> text(const Slot& value) {
  // The string is copied out because the view points into the parser's own buffers, which the next
  // parse on this thread reuses.
  if (!value || value->type() != element_type::STRING) return std::nullopt;
  std::string_view s = value->get_string().value_unsafe();
  if (storage::is_blank(s)) return std::nullopt;
  return std::string(s);
}

// Accepts JSON numbers only: a string such as "0.5" gives none. Integers beyond 2^53 are rounded,
// so 9007199254740993 reads as 9007199254740992.
std::optional<double> real(const Slot& value) {
  if (!value) return std::nullopt;
  switch (value->type()) {
    case element_type::INT64: return static_cast<double>(value->get_int64().value_unsafe());
    case element_type::UINT64: return static_cast<double>(value->get_uint64().value_unsafe());
    case element_type::DOUBLE: return value->get_double().value_unsafe();
    default: return std::nullopt;
  }
}

std::optional<int64_t> integer(const Slot& value) {
  if (!value) return std::nullopt;
  if (value->type() == element_type::INT64) return value->get_int64().value_unsafe();
  if (value->type() == element_type::UINT64) {
    uint64_t n = value->get_uint64().value_unsafe();
    // 9223372036854775808 is one past the largest int64_t; it gives none, where a plain cast would
    // turn it negative.
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  // Doubles are not truncated: 3.0 gives none, just as 3.5 does.
  return std::nullopt;
}

std::optional<bool> flag(const Slot& value) {
  if (!value) return std::nullopt;
  if (value->type() == element_type::BOOL) return value->get_bool().value_unsafe();
  // Integers stand in for booleans: 0 is false and any other, such as 2 or -1, is true. Null,
  // strings and doubles give none, which lets each caller choose its own default.
  if (auto n = integer(value)) return *n != 0;
  return std::nullopt;
}

// A number as the general document writer prints it, or a non-blank string unchanged.
std::optional<std::string> number_or_text(const Slot& value) {
  if (!value) return std::nullopt;
  switch (value->type()) {
    case element_type::INT64: return std::to_string(value->get_int64().value_unsafe());
    case element_type::UINT64: return std::to_string(value->get_uint64().value_unsafe());
    // Doubles are printed by nlohmann so that the text matches the general path: 1.0 becomes
    // "1.0", whereas std::to_string would give "1.000000".
    case element_type::DOUBLE: return nlohmann::json(value->get_double().value_unsafe()).dump();
    default: return text(value);
  }
}

bool is_array(const Slot& value) { return value && value->type() == element_type::ARRAY; }

simdjson::dom::array array_of(const Slot& value) {
  simdjson::dom::array out;
  if (value->get(out) != simdjson::SUCCESS) return {};  // callers checked the type
  return out;
}

// Calls on_field(key, value) for each field of an object; nothing for any other value.
template <class OnField>
void fields(const element& value, OnField on_field) {
  simdjson::dom::object object;
  if (value.get(object) != simdjson::SUCCESS) return;
  for (auto field : object) on_field(field.key, field.value);
}

// Gathers the fields first and converts them afterwards, so a repeated key is converted once, with
// its last value. Children are read by recursion, whose depth is bounded by the nesting limit of
// the parser that accepted the text.
ParsedParam read_param(const element& value) {
  Slot id, name, val, display_value, default_value, min, max, normalized_value, is_quantized, value_items,
      automation_state, state, is_enabled, children;
  fields(value, [&](std::string_view key, element v) {
    if (key == "id") id = v;
    else if (key == "name") name = v;
    else if (key == "value") val = v;
    else if (key == "display_value") display_value = v;
    else if (key == "default_value") default_value = v;
    else if (key == "min") min = v;
    else if (key == "max") max = v;
    else if (key == "normalized_value") normalized_value = v;
    else if (key == "is_quantized") is_quantized = v;
    else if (key == "value_items") value_items = v;
    else if (key == "automation_state") automation_state = v;
    else if (key == "state") state = v;
    else if (key == "is_enabled") is_enabled = v;
    else if (key == "children") children = v;
  });
  ParsedParam p;
  p.ableton_id = number_or_text(id);
  p.name = text(name);
  p.value = real(val);
  p.display_value = text(display_value);
  // The initial value and its display text start equal to the current ones; no separate key is
  // read for them.
  p.initial_value = p.value;
  p.initial_display_value = p.display_value;
  p.default_value = real(default_value);
  p.min = real(min);
  p.max = real(max);
  p.normalized_value = real(normalized_value);
  p.is_quantized = flag(is_quantized);
  // Blank or non-string items are skipped, so ["A", "", "C"] gives two entries, with "C" at index
  // 1.
  if (is_array(value_items)) {
    for (element item : array_of(value_items))
      if (auto s = text(item)) p.value_items.push_back(std::move(*s));
  }
  p.automation_state = integer(automation_state);
  p.parameter_state = integer(state);
  p.is_enabled = flag(is_enabled);
  if (is_array(children)) {
    auto list = array_of(children);
    p.children.reserve(list.size());
    for (element child : list) p.children.push_back(read_param(child));
  }
  return p;
}

// None means the device has neither key. A key that is present but null or not an array still
// gives a rack, with that list empty.
std::optional<ParsedRack> read_rack(const Slot& chains, const Slot& pads) {
  if (!chains && !pads) return std::nullopt;
  ParsedRack rack;
  if (is_array(chains)) {
    int64_t position = 0;
    for (element chain : array_of(chains)) {
      Slot id, name, index, devices;
      fields(chain, [&](std::string_view key, element v) {
        if (key == "id") id = v;
        else if (key == "name") name = v;
        else if (key == "index") index = v;
        else if (key == "devices") devices = v;
      });
      ParsedRackChain parsed;
      parsed.ableton_id = number_or_text(id);
      parsed.name = text(name);
      // A chain without an integer index takes its place in the array. The place advances for
      // chains with their own index too: a first chain with index 5 and a second with none give 5
      // and 1.
      parsed.index = integer(index).value_or(position);
      if (is_array(devices)) {
        for (element inner : array_of(devices)) {
          Slot device_id, device_name, class_display_name, class_name;
          fields(inner, [&](std::string_view key, element v) {
            if (key == "id") device_id = v;
            else if (key == "name") device_name = v;
            else if (key == "class_display_name") class_display_name = v;
            else if (key == "class_name") class_name = v;
          });
          // Devices inside a chain are read shallowly: their own parameters and nested racks are
          // not followed.
          ParsedRackDevice d;
          d.ableton_id = number_or_text(device_id);
          d.name = text(device_name);
          d.class_name = text(class_display_name);
          // The display name wins; the plain class name is used only when that is missing, blank
          // or not a string.
          if (!d.class_name) d.class_name = text(class_name);
          parsed.devices.push_back(std::move(d));
        }
      }
      rack.chains.push_back(std::move(parsed));
      ++position;
    }
  }
  if (is_array(pads)) {
    for (element pad : array_of(pads)) {
      Slot id, name, note;
      fields(pad, [&](std::string_view key, element v) {
        if (key == "id") id = v;
        else if (key == "name") name = v;
        else if (key == "note") note = v;
      });
      ParsedDrumPad parsed;
      parsed.ableton_id = number_or_text(id);
      parsed.name = text(name);
      parsed.note = integer(note);
      rack.drum_pads.push_back(std::move(parsed));
    }
  }
  return rack;
}

ParsedDevice read_device(const element& value) {
  Slot id, name, role, type, class_display_name, class_name, preset_name, is_active, parameters,
      host_parameter_count, chains, drum_pads;
  fields(value, [&](std::string_view key, element v) {
    if (key == "id") id = v;
    else if (key == "name") name = v;
    else if (key == "role") role = v;
    else if (key == "type") type = v;
    else if (key == "class_display_name") class_display_name = v;
    else if (key == "class_name") class_name = v;
    else if (key == "preset_name") preset_name = v;
    else if (key == "is_active") is_active = v;
    else if (key == "parameters") parameters = v;
    else if (key == "host_parameter_count") host_parameter_count = v;
    else if (key == "chains") chains = v;
    else if (key == "drum_pads") drum_pads = v;
  });
  ParsedDevice d;
  d.ableton_id = number_or_text(id);
  d.name = text(name);
  // A non-blank role text decides alone, and the numeric type is then not consulted. Without it, 1
  // is an instrument, 4 a MIDI effect, and any other number or no integer at all an audio effect.
  if (auto role_text = text(role)) {
    d.role = device_role_from_str(*role_text);
  } else if (auto code = integer(type)) {
    d.role = *code == 1 ? DeviceRole::Instrument : *code == 4 ? DeviceRole::MidiEffect : DeviceRole::AudioEffect;
  } else {
    d.role = DeviceRole::AudioEffect;
  }
  d.class_name = text(class_display_name);
  if (!d.class_name) d.class_name = text(class_name);
  d.preset_name = text(preset_name);
  // A device counts as enabled unless its flag reads as false, so a missing or unreadable
  // is_active gives true.
  d.enabled = flag(is_active).value_or(true);
  d.initial_enabled = d.enabled;
  if (is_array(parameters)) {
    auto list = array_of(parameters);
    d.parameters.reserve(list.size());
    for (element param : list) d.parameters.push_back(read_param(param));
  }
  // The count starts as the number of parameters listed and is replaced only by a non-negative
  // integer. With 3 listed, a host count of 40 gives 40, while -1 or 12.5 leaves 3. It is read
  // without integer() because the field takes the whole unsigned range.
  d.host_parameter_count = d.parameters.size();
  if (host_parameter_count) {
    if (host_parameter_count->type() == element_type::UINT64)
      d.host_parameter_count = host_parameter_count->get_uint64().value_unsafe();
    else if (host_parameter_count->type() == element_type::INT64 && host_parameter_count->get_int64().value_unsafe() >= 0)
      d.host_parameter_count = static_cast<uint64_t>(host_parameter_count->get_int64().value_unsafe());
  }
  d.rack = read_rack(chains, drum_pads);
  return d;
}

bool slot_is_midi(const element& slot) {
  Slot own, clip;
  fields(slot, [&](std::string_view key, element v) {
    if (key == "is_midi_clip") own = v;
    else if (key == "clip") clip = v;
  });
  // The slot's own key settles the answer whenever it is present, even if its value is unreadable,
  // which counts as false. The clip is looked at only when the slot lacks the key.
  if (own) return flag(own).value_or(false);
  Slot inner;
  if (clip)
    fields(*clip, [&](std::string_view key, element v) {
      if (key == "is_midi_clip") inner = v;
    });
  return flag(inner).value_or(false);
}

ParsedTrack read_track(const element& value, bool is_return) {
  Slot id, name, index, color, group_track_id, group_track, devices, is_foldable, has_midi_input, clip_slots;
  fields(value, [&](std::string_view key, element v) {
    if (key == "id") id = v;
    else if (key == "name") name = v;
    else if (key == "index") index = v;
    else if (key == "color") color = v;
    else if (key == "group_track_id") group_track_id = v;
    else if (key == "group_track") group_track = v;
    else if (key == "devices") devices = v;
    else if (key == "is_foldable") is_foldable = v;
    else if (key == "has_midi_input") has_midi_input = v;
    else if (key == "clip_slots") clip_slots = v;
  });
  ParsedTrack t;
  t.ableton_id = number_or_text(id);
  t.name = text(name);
  // The document's index counts from 0 and the track number from 1, so index 0 gives 1. The
  // largest int64_t is kept as it is, since adding 1 would overflow.
  if (auto n = integer(index)) t.number = *n == std::numeric_limits<int64_t>::max() ? *n : *n + 1;
  t.color = number_or_text(color);
  t.group_id = number_or_text(group_track_id);
  if (!t.group_id) t.group_id = number_or_text(group_track);
  if (is_array(devices)) {
    auto list = array_of(devices);
    t.devices.reserve(list.size());
    for (element device : list) t.devices.push_back(read_device(device));
  }

  // The first rule that applies decides: return, then foldable as a group, then the MIDI input
  // flag. The devices must already be read here, because the last fallback looks at their roles.
  if (is_return) {
    t.track_type = TrackType::Return;
  } else if (flag(is_foldable).value_or(false)) {
    t.track_type = TrackType::Group;
  } else if (auto midi_input = flag(has_midi_input)) {
    t.track_type = *midi_input ? TrackType::Midi : TrackType::Audio;
  } else {
    // With no readable input flag, an instrument on the track means MIDI; otherwise one MIDI clip
    // slot is enough. An empty slot array gives Audio, and with no slot array the type keeps its
    // initial value.
    bool has_instrument = false;
    for (const auto& d : t.devices) has_instrument = has_instrument || d.role == DeviceRole::Instrument;
    if (has_instrument) {
      t.track_type = TrackType::Midi;
    } else if (is_array(clip_slots)) {
      bool midi = false;
      for (element slot : array_of(clip_slots)) midi = midi || slot_is_midi(slot);
      t.track_type = midi ? TrackType::Midi : TrackType::Audio;
    }
  }
  return t;
}

// Tracks come out in document order, then returns, then the master. A root that is not an object
// gives an empty list, which callers can tell from the none returned for text that is not JSON.
std::vector<ParsedTrack> read_session_tree(const element& snapshot) {
  Slot tracks, return_tracks, master;
  fields(snapshot, [&](std::string_view key, element v) {
    if (key == "tracks") tracks = v;
    else if (key == "return_tracks") return_tracks = v;
    else if (key == "master_track") master = v;
  });
  std::vector<ParsedTrack> out;
  if (is_array(tracks)) {
    auto list = array_of(tracks);
    out.reserve(list.size());
    for (element track : list) out.push_back(read_track(track, false));
  }
  if (is_array(return_tracks)) {
    for (element track : array_of(return_tracks)) out.push_back(read_track(track, true));
  }
  if (master && master->type() == element_type::OBJECT) {
    bool has_id = false;
    // Only the presence of the id key is tested, so a master whose id is null is still kept,
    // without an id.
    fields(*master, [&](std::string_view key, element) { has_id = has_id || key == "id"; });
    if (has_id) {
      auto parsed = read_track(*master, false);
      // Replaces the type read_track worked out, since the master is read by the same rules as an
      // ordinary track.
      parsed.track_type = TrackType::Master;
      if (!parsed.name) parsed.name = "Main";
      out.push_back(std::move(parsed));
    }
  }
  return out;
}

}  // namespace

std::optional<std::vector<ParsedTrack>> parse_session_tree_document(const std::string& text) {
  auto parsed = outside_json::parse_or_discarded(text);
  if (parsed.is_discarded()) return std::nullopt;
  return parse_session_tree(parsed);
}

std::optional<std::vector<ParsedTrack>> parse_session_tree_text(const std::string& text) {
  // One parser per thread keeps its buffers for the next snapshot of about the same size.
  thread_local simdjson::dom::parser parser;
  // Elements of this parse stay valid only until the thread's next one. The tree built below
  // copies its strings, so nothing returned refers to the parser.
  auto root = parser.parse(text);
  // Every text the fast parser accepts reads the same in the general one; what it refuses
  // (mostly text that is not JSON at all) is decided by the general one.
  if (root.error()) return parse_session_tree_document(text);
  return read_session_tree(root.value_unsafe());
}

}  // namespace tavrin::schema_projection
