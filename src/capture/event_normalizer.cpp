#include "capture/event_normalizer.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "capture/event_catalog.hpp"
#include "capture/take_state.hpp"
#include "core/outside_json.hpp"

namespace tavrin::capture_listener {

// clang-format off
const std::array<DetailField, 25> DETAIL_FIELDS = {{
    {"track_name", DetailKind::Text, {"track_name", "track", "selected_track", "selectedTrack", "selected_track_name"}, 5},
    {"track_id", DetailKind::Text, {"track_id", "trackId"}, 2},
    {"track_type", DetailKind::Text, {"track_type", "trackType"}, 2},
    {"device_id", DetailKind::Text, {"device_id", "deviceId"}, 2},
    {"device_name", DetailKind::Text, {"device_name", "device", "plugin_name", "plugin"}, 4},
    {"parameter_name", DetailKind::Text, {"parameter_name", "parameter", "param_name", "param"}, 4},
    {"clip_name", DetailKind::Text, {"clip_name", "clip"}, 2},
    {"sample_name", DetailKind::Text, {"sample_name", "sample", "file_name", "fileName"}, 4},
    {"file_path", DetailKind::Text, {"file_path", "filePath", "path", "sample_path"}, 4},
    {"project_name", DetailKind::Text, {"project_name", "projectName", "live_set_name", "set_name"}, 4},
    {"project_path", DetailKind::Text, {"project_path", "projectPath", "live_set_path", "set_path"}, 4},
    {"device_chain", DetailKind::Text, {"device_chain", "chain"}, 2},
    {"bpm", DetailKind::Number, {"bpm", "tempo"}, 2},
    {"playing", DetailKind::Flag, {"playing", "is_playing"}, 2},
    {"observed_arrangement_position", DetailKind::Text, {"observed_arrangement_position"}, 1},
    {"observed_arrangement_beats", DetailKind::Number, {"observed_arrangement_beats"}, 1},
    {"arrangement_start_beats", DetailKind::Number, {"arrangement_start_beats"}, 1},
    {"arrangement_end_beats", DetailKind::Number, {"arrangement_end_beats"}, 1},
    {"parameter_value", DetailKind::Number, {"parameter_value", "value", "param_value"}, 3},
    {"previous_parameter_value", DetailKind::Number, {"previous_parameter_value", "previous_value", "before_value"}, 3},
    {"parameter_value_percent", DetailKind::Number, {"parameter_value_percent", "value_percent", "parameter_percent", "normalized_percent"}, 4},
    {"previous_parameter_value_percent", DetailKind::Number, {"previous_parameter_value_percent", "previous_value_percent", "before_value_percent"}, 3},
    {"parameter_display_value", DetailKind::Text, {"parameter_display_value", "display_value"}, 2},
    {"previous_parameter_display_value", DetailKind::Text, {"previous_parameter_display_value", "previous_display_value"}, 2},
    {"parameter_is_quantized", DetailKind::Flag, {"parameter_is_quantized", "is_quantized"}, 2},
}};
// clang-format on

namespace {

using json = nlohmann::json;

bool is_supported_protocol(std::string_view protocol) {
  return protocol == "tavrin.protocol.v1" || protocol == "tavrin.v1" || protocol == "tavrin.v2";
}

const json* lookup(const json& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Tries every key in `top`, then every key in `payload`; `usable` returns a value or nothing.
template <class T, class Usable, class Keys>
std::optional<T> find_first(const json& top, const json* payload, const Keys& keys, Usable usable) {
  for (const json* object : {&top, payload}) {
    if (!object || !object->is_object()) continue;
    for (std::string_view key : keys)
      if (const json* value = lookup(*object, key))
        if (auto found = usable(*value)) return found;
  }
  return std::nullopt;
}

std::optional<std::string> usable_text(const json& v) {
  if (v.is_string() && !v.get_ref<const std::string&>().empty()) return v.get<std::string>();
  return std::nullopt;
}

std::optional<double> usable_number(const json& v) {
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

std::optional<bool> usable_flag(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  // Integers count (1 is true), but only those that fit a signed 64-bit value.
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return n == 1;
  }
  if (v.is_number_integer()) return v.get<int64_t>() == 1;
  return std::nullopt;
}

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A JSON object can only start with "{" after optional white space; other texts are not parsed.
bool may_hold_object(std::string_view text) {
  auto first = text.find_first_not_of(" \t\n\r");
  return first != std::string_view::npos && text[first] == '{';
}

// The usable form of a value (null when it is not usable for the kind).
json usable_value(DetailKind kind, const json& v) {
  switch (kind) {
    case DetailKind::Text:
      if (auto text = usable_text(v)) return json(std::move(*text));
      break;
    case DetailKind::Number:
      if (auto number = usable_number(v)) return json(*number);
      break;
    case DetailKind::Flag:
      if (auto flag = usable_flag(v)) return json(*flag);
      break;
  }
  return json(nullptr);
}

bool is_usable(DetailKind kind, const json& v) {
  switch (kind) {
    case DetailKind::Text: return v.is_string() && !v.get_ref<const std::string&>().empty();
    case DetailKind::Number: return v.is_number();
    case DetailKind::Flag: return usable_flag(v).has_value();
  }
  return false;
}

struct AliasSlot {
  std::size_t field;
  std::size_t rank;
};

// Every alias key names exactly one field, so one table maps a key to its field and rank.
const std::unordered_map<std::string_view, AliasSlot>& alias_index() {
  static const auto index = [] {
    std::unordered_map<std::string_view, AliasSlot> map;
    for (std::size_t field = 0; field < DETAIL_FIELDS.size(); ++field)
      for (std::size_t rank = 0; rank < DETAIL_FIELDS[field].alias_count; ++rank)
        map.emplace(DETAIL_FIELDS[field].aliases[rank], AliasSlot{field, rank});
    return map;
  }();
  return index;
}

struct Candidate {
  std::size_t rank = SIZE_MAX;
  const json* value = nullptr;
};

void collect(const json& object, std::array<Candidate, 25>& found) {
  const auto& index = alias_index();
  for (auto it = object.begin(); it != object.end(); ++it) {
    auto slot = index.find(std::string_view(it.key()));
    if (slot == index.end()) continue;
    auto& best = found[slot->second.field];
    if (slot->second.rank < best.rank && is_usable(DETAIL_FIELDS[slot->second.field].kind, it.value()))
      best = {slot->second.rank, &it.value()};
  }
}

// The detail fields in the order of their record keys.
const std::array<std::size_t, 25>& fields_by_record_key() {
  static const auto order = [] {
    std::array<std::size_t, 25> fields;
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = i;
    std::sort(fields.begin(), fields.end(),
              [](std::size_t a, std::size_t b) { return DETAIL_FIELDS[a].record_key < DETAIL_FIELDS[b].record_key; });
    return fields;
  }();
  return order;
}

}  // namespace

std::optional<std::string> find_string(const json& top, const json* payload,
                                       std::span<const std::string_view> keys) {
  return find_first<std::string>(top, payload, keys, usable_text);
}

std::optional<double> find_f64(const json& top, const json* payload, std::span<const std::string_view> keys) {
  return find_first<double>(top, payload, keys, usable_number);
}

std::optional<bool> find_bool(const json& top, const json* payload, std::string_view first_key,
                              std::string_view second_key) {
  const std::string_view keys[] = {first_key, second_key};
  return find_first<bool>(top, payload, keys, usable_flag);
}

std::expected<json, std::string> normalize_event_json(json message) {
  if (!message.is_object()) return std::unexpected("event JSON was not an object");

  std::string protocol(DEFAULT_PROTOCOL);
  if (const json* given = lookup(message, "protocol"); given && given->is_string()) protocol = given->get<std::string>();
  if (!is_supported_protocol(protocol)) return std::unexpected("Unsupported protocol: " + protocol);

  std::string event_type = "unknown";
  if (const json* given = lookup(message, "event_type"); given && given->is_string())
    event_type = given->get<std::string>();

  message["protocol"] = protocol;
  if (!message.contains("source")) message["source"] = "unknown";
  if (!message.contains("timestamp_ms")) {
    auto now = session::system_time_ms();
    if (!now) return std::unexpected(now.error());
    message["timestamp_ms"] = *now;
  }
  if (!message.contains("title")) message["title"] = event_catalog::title_for_event_type(event_type);
  if (!message.contains("description"))
    message["description"] = event_catalog::description_for_event_type(event_type);
  message["event_type"] = std::move(event_type);
  if (!message.contains("session_id")) message["session_id"] = nullptr;

  // The payload becomes text. An object payload is kept as the second lookup place as it is:
  // its compact text would parse back to the same object, so there is no need to parse it again.
  json payload_object;
  std::string payload_text;
  auto payload = message.find("payload");
  if (payload == message.end()) {
    payload_text = "{}";
  } else if (payload->is_string()) {
    payload_text = std::move(payload->get_ref<std::string&>());
    // A payload given as text is stored and read back as JSON: the same depth limit holds for it.
    if (outside_json::nested_too_deep(payload_text))
      return std::unexpected("payload " + std::string(outside_json::TOO_DEEP));
    if (may_hold_object(payload_text)) {
      json parsed = outside_json::parse_or_discarded(payload_text);
      if (parsed.is_object()) payload_object = std::move(parsed);
    }
  } else {
    payload_text = compact(*payload);
    if (payload->is_object()) payload_object = std::move(*payload);
  }
  message["payload"] = std::move(payload_text);
  const json* details = payload_object.is_object() ? &payload_object : nullptr;

  // One pass over each object finds, per field, its usable value under the earliest alias; the
  // top level wins over the payload. This gives what find_string/find_f64/find_bool give for each
  // field's alias list, without trying every alias in every object.
  std::array<Candidate, DETAIL_FIELDS.size()> top{}, nested{};
  collect(message, top);
  if (details) collect(*details, nested);
  std::array<json, DETAIL_FIELDS.size()> values;
  for (std::size_t i = 0; i < DETAIL_FIELDS.size(); ++i) {
    const json* value = top[i].value ? top[i].value : nested[i].value;
    if (value) values[i] = usable_value(DETAIL_FIELDS[i].kind, *value);
  }
  // Written in key order beside the object's own (sorted) keys: one walk instead of a search per key.
  auto& members = message.get_ref<json::object_t&>();
  auto at = members.begin();
  for (std::size_t i : fields_by_record_key()) {
    std::string_view key = DETAIL_FIELDS[i].record_key;
    while (at != members.end() && std::string_view(at->first) < key) ++at;
    if (at != members.end() && at->first == key)
      (at++)->second = std::move(values[i]);
    else
      members.emplace_hint(at, std::string(key), std::move(values[i]));
  }

  return message;
}

}  // namespace tavrin::capture_listener
