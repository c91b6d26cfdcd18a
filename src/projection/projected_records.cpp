#include "projection/projected_records.hpp"

#include "projection/json_values.hpp"

namespace tavrin::schema_projection {
namespace {

using ojson = nlohmann::ordered_json;

template <class T>
ojson opt(const std::optional<T>& value) {
  return value ? ojson(*value) : ojson(nullptr);
}

}  // namespace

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
  out["type"] = to_string(t.type);
  out["color"] = opt(t.color);
  out["group_id"] = opt(t.group_id);
  out["chain_index"] = t.chain_index;
  auto devices = ojson::array();
  for (const auto& d : t.devices) devices.push_back(to_json(d));
  out["devices"] = std::move(devices);
  return out;
}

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

std::string to_json_text(const ProjectSchema& schema) { return values::dump_compact(to_json(schema)); }

}  // namespace tavrin::schema_projection
