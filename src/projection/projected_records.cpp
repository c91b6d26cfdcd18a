/*
 * Renders the project schema as JSON in two parallel ways. The to_json overloads build an ordered
 * document from the project down through tracks, devices and parameters, while to_json_text walks
 * the same tree and appends each piece to one string. Both must give the same keys in the same
 * order, so a field added to a to_json overload needs its twin in the matching write function.
 * Racks follow the same rule: the document side uses rack_to_json and the text side uses
 * write_rack.
 */
#include "projection/projected_records.hpp"

#include "core/json_text.hpp"
#include "projection/json_values.hpp"

namespace tavrin::schema_projection {
namespace {

using ojson = nlohmann::ordered_json;

// Keeps the key and writes null for an empty optional, so a reader finds the same set of keys
// whether or not a value is known.
template <class T>
ojson opt(const std::optional<T>& value) {
  return value ? ojson(*value) : ojson(nullptr);
}

}  // namespace

// Assignment order is output order, because ordered_json keeps insertion order; write_parameter
// has to follow it. Children go through this same function, so each level has the full set of
// keys.
ojson to_json(const ParameterObj& p) {
  ojson out;
  out["id"] = p.id;
  out["device_id"] = p.device_id;
  out["parent_parameter_id"] = opt(p.parent_parameter_id);
  out["name"] = opt(p.name);
  out["value"] = opt(p.value);
  out["display_value"] = opt(p.display_value);
  out["initial_value"] = opt(p.initial_value);
  out["initial_display_value"] = opt(p.initial_display_value);
  out["default_value"] = opt(p.default_value);
  out["unit"] = opt(p.unit);
  out["min"] = opt(p.min);
  out["max"] = opt(p.max);
  out["normalized_value"] = opt(p.normalized_value);
  out["is_quantized"] = opt(p.is_quantized);
  out["value_items"] = p.value_items;
  out["automation_state"] = opt(p.automation_state);
  out["state"] = opt(p.state);
  out["is_enabled"] = opt(p.is_enabled);
  // Made as an array up front so that a parameter without children gives [] and not null.
  auto children = ojson::array();
  for (const auto& child : p.children) children.push_back(to_json(child));
  out["children"] = std::move(children);
  return out;
}

ojson to_json(const DeviceObj& d) {
  ojson out;
  out["id"] = d.id;
  out["track_id"] = d.track_id;
  out["ableton_id"] = opt(d.ableton_id);
  // als_id is left out when empty, unlike the other optional fields here, which become null.
  // Tracks treat it the same way, and write_device and write_track repeat the rule.
  if (d.als_id) out["als_id"] = *d.als_id;
  out["name"] = opt(d.name);
  out["role"] = to_string(d.role);
  out["chain_index"] = d.chain_index;
  out["enabled"] = d.enabled;
  out["initial_enabled"] = d.initial_enabled;
  out["host_parameter_count"] = d.host_parameter_count;
  out["class_name"] = opt(d.class_name);
  out["preset_name"] = opt(d.preset_name);
  auto parameters = ojson::array();
  for (const auto& p : d.parameters) parameters.push_back(to_json(p));
  out["parameters"] = std::move(parameters);
  // null stands for a device with no rack, which stays distinct from a rack whose two lists are
  // empty.
  out["rack"] = d.rack ? rack_to_json(*d.rack) : ojson(nullptr);
  return out;
}

ojson to_json(const TrackObj& t) {
  ojson out;
  out["id"] = t.id;
  out["ableton_id"] = opt(t.ableton_id);
  if (t.als_id) out["als_id"] = *t.als_id;
  out["name"] = opt(t.name);
  out["number"] = t.number;
  // The word comes from to_string, so it is one that track_type_from_str can turn back into the
  // same type.
  out["type"] = to_string(t.type);
  out["color"] = opt(t.color);
  out["group_id"] = opt(t.group_id);
  out["chain_index"] = t.chain_index;
  auto devices = ojson::array();
  for (const auto& d : t.devices) devices.push_back(to_json(d));
  out["devices"] = std::move(devices);
  return out;
}

// The signature fields and meter_changed come after the whole track list, and to_json_text writes
// them in that place too.
ojson to_json(const ProjectSchema& s) {
  ojson out;
  out["session_id"] = s.session_id;
  out["name"] = s.name;
  out["has_snapshot"] = s.has_snapshot;
  auto tracks = ojson::array();
  for (const auto& t : s.tracks) tracks.push_back(to_json(t));
  out["tracks"] = std::move(tracks);
  out["signature_numerator"] = opt(s.signature_numerator);
  out["signature_denominator"] = opt(s.signature_denominator);
  out["meter_changed"] = s.meter_changed;
  return out;
}

// The reply text is written straight out, in the key order and bytes of the documents above:
// a large set holds a hundred thousand parameters, and building them as a document first
// would cost more than reading them.
namespace {

using json_text::append;

// Must match rack_to_json key for key. As in the other writers, the comma goes before each element
// except the first, so an empty list gives [] and no comma is left trailing. Literal pieces carry
// the punctuation and the key names, while values go through append.
void write_rack(std::string& out, const ParsedRack& rack) {
  out += "{\"chains\":[";
  for (std::size_t i = 0; i < rack.chains.size(); ++i) {
    const auto& chain = rack.chains[i];
    if (i) out += ',';
    out += "{\"ableton_id\":";
    append(out, chain.ableton_id);
    out += ",\"name\":";
    append(out, chain.name);
    out += ",\"index\":";
    append(out, chain.index);
    out += ",\"devices\":[";
    for (std::size_t k = 0; k < chain.devices.size(); ++k) {
      const auto& d = chain.devices[k];
      if (k) out += ',';
      out += "{\"ableton_id\":";
      append(out, d.ableton_id);
      out += ",\"name\":";
      append(out, d.name);
      out += ",\"class_name\":";
      append(out, d.class_name);
      out += '}';
    }
    // Closes the devices array and then the chain object, both opened above.
    out += "]}";
  }
  out += "],\"drum_pads\":[";
  for (std::size_t i = 0; i < rack.drum_pads.size(); ++i) {
    const auto& pad = rack.drum_pads[i];
    if (i) out += ',';
    out += "{\"ableton_id\":";
    append(out, pad.ableton_id);
    out += ",\"name\":";
    append(out, pad.name);
    out += ",\"note\":";
    append(out, pad.note);
    out += '}';
  }
  out += "]}";
}

// Appends one complete object to out and leaves what is already there alone, which lets the
// recursion share a single buffer. Each literal after the first begins with the comma that
// separates it from the previous value, so fields can be moved as whole key and value pairs.
void write_parameter(std::string& out, const ParameterObj& p) {
  out += "{\"id\":";
  append(out, p.id);
  out += ",\"device_id\":";
  append(out, p.device_id);
  out += ",\"parent_parameter_id\":";
  append(out, p.parent_parameter_id);
  out += ",\"name\":";
  append(out, p.name);
  out += ",\"value\":";
  append(out, p.value);
  out += ",\"display_value\":";
  append(out, p.display_value);
  out += ",\"initial_value\":";
  append(out, p.initial_value);
  out += ",\"initial_display_value\":";
  append(out, p.initial_display_value);
  out += ",\"default_value\":";
  append(out, p.default_value);
  out += ",\"unit\":";
  append(out, p.unit);
  out += ",\"min\":";
  append(out, p.min);
  out += ",\"max\":";
  append(out, p.max);
  out += ",\"normalized_value\":";
  append(out, p.normalized_value);
  out += ",\"is_quantized\":";
  append(out, p.is_quantized);
  out += ",\"value_items\":";
  append(out, p.value_items);
  out += ",\"automation_state\":";
  append(out, p.automation_state);
  out += ",\"state\":";
  append(out, p.state);
  out += ",\"is_enabled\":";
  append(out, p.is_enabled);
  out += ",\"children\":[";
  // Children are written before this object is closed, so the text nests just as the records do.
  for (std::size_t i = 0; i < p.children.size(); ++i) {
    if (i) out += ',';
    write_parameter(out, p.children[i]);
  }
  out += "]}";
}

void write_device(std::string& out, const DeviceObj& d) {
  out += "{\"id\":";
  append(out, d.id);
  out += ",\"track_id\":";
  append(out, d.track_id);
  out += ",\"ableton_id\":";
  append(out, d.ableton_id);
  // The comma belongs to the optional piece, so skipping it leaves the text around it well formed.
  if (d.als_id) {
    out += ",\"als_id\":";
    append(out, *d.als_id);
  }
  out += ",\"name\":";
  append(out, d.name);
  out += ",\"role\":";
  append(out, to_string(d.role));
  out += ",\"chain_index\":";
  append(out, d.chain_index);
  out += ",\"enabled\":";
  append(out, d.enabled);
  out += ",\"initial_enabled\":";
  append(out, d.initial_enabled);
  out += ",\"host_parameter_count\":";
  append(out, d.host_parameter_count);
  out += ",\"class_name\":";
  append(out, d.class_name);
  out += ",\"preset_name\":";
  append(out, d.preset_name);
  out += ",\"parameters\":[";
  for (std::size_t i = 0; i < d.parameters.size(); ++i) {
    if (i) out += ',';
    write_parameter(out, d.parameters[i]);
  }
  // Closes the parameter list before the rack key. The null is written by hand to match the
  // document side, where the key is there even without a rack.
  out += "],\"rack\":";
  if (d.rack) write_rack(out, *d.rack);
  else out += "null";
  out += '}';
}

// Follows the track overload of to_json, including the als_id that is left out when empty.
void write_track(std::string& out, const TrackObj& t) {
  out += "{\"id\":";
  append(out, t.id);
  out += ",\"ableton_id\":";
  append(out, t.ableton_id);
  if (t.als_id) {
    out += ",\"als_id\":";
    append(out, *t.als_id);
  }
  out += ",\"name\":";
  append(out, t.name);
  out += ",\"number\":";
  append(out, t.number);
  out += ",\"type\":";
  append(out, to_string(t.type));
  out += ",\"color\":";
  append(out, t.color);
  out += ",\"group_id\":";
  append(out, t.group_id);
  out += ",\"chain_index\":";
  append(out, t.chain_index);
  out += ",\"devices\":[";
  for (std::size_t i = 0; i < t.devices.size(); ++i) {
    if (i) out += ',';
    write_device(out, t.devices[i]);
  }
  out += "]}";
}

// Counts parameters at every depth. Two parameters, one of them with three childless children,
// start at 2 and add 3, giving 5.
std::size_t parameter_count(const std::vector<ParameterObj>& params) {
  std::size_t n = params.size();
  for (const auto& p : params) n += parameter_count(p.children);
  return n;
}

}  // namespace

// Makes two passes: the first counts parameters to size the buffer, the second writes. The count
// has no effect on the text itself.
std::string to_json_text(const ProjectSchema& s) {
  std::size_t params = 0;
  for (const auto& t : s.tracks)
    for (const auto& d : t.devices) params += parameter_count(d.parameters);
  std::string out;
  // Reserving once avoids repeated copying as the string grows. Ten parameters reserve 512 + 10 *
  // 448 = 4992 bytes. Tracks, devices and racks are not counted, so their text has to fit in the
  // slack; if it does not, the string simply grows.
  out.reserve(512 + params * 448);  // a parameter takes about 400 bytes
  out += "{\"session_id\":";
  append(out, s.session_id);
  out += ",\"name\":";
  append(out, s.name);
  out += ",\"has_snapshot\":";
  append(out, s.has_snapshot);
  out += ",\"tracks\":[";
  for (std::size_t i = 0; i < s.tracks.size(); ++i) {
    if (i) out += ',';
    write_track(out, s.tracks[i]);
  }
  out += "],\"signature_numerator\":";
  append(out, s.signature_numerator);
  out += ",\"signature_denominator\":";
  append(out, s.signature_denominator);
  out += ",\"meter_changed\":";
  append(out, s.meter_changed);
  out += '}';
  return out;
}

}  // namespace tavrin::schema_projection
