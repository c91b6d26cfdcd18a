/*
 * Turns an incoming event object into a record: identifying fields first, then the payload as
 * text, then one value for each record field, picked from its alias keys. The lookups share
 * find_first, which searches the message before the payload object, while a filter for text,
 * numbers or flags decides which values count. The payload has to be unpacked before the lookups,
 * since they read the object it held. A field with no usable value is written as null. A message
 * that is not an object, an unsupported protocol or a failed clock read ends in an error text
 * instead.
 */
#include "event_normalizer.hpp"

#include <nlohmann/json.hpp>

#include "event_catalog.hpp"
#include "session.hpp"

namespace tavrin::capture_listener {

namespace {

using json = nlohmann::json;

bool is_supported_protocol(std::string_view protocol) {
  return protocol == "tavrin.protocol.v1" || protocol == "tavrin.v1" || protocol == "tavrin.v2";
}

// The pointer leads into `object` itself, so use it before that object is changed.
const json* lookup(const json& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Tries every key in `top`, then every key in `payload`; `usable` returns a value or nothing.
template <class T, class Usable, class Keys>
std::optional<T> find_first(const json& top, const json* payload, const Keys& keys, Usable usable) {
  // Key order ranks only within one object: for the keys bpm and tempo, a usable `tempo` in the
  // message wins over a `bpm` in the payload. A value that `usable` rejects does not end the
  // search; the next key is tried.
  for (const json* object : {&top, payload}) {
    if (!object || !object->is_object()) continue;
    for (std::string_view key : keys)
      if (const json* value = lookup(*object, key))
        if (auto found = usable(*value)) return found;
  }
  return std::nullopt;
}

std::optional<std::string> usable_text(const json& v) {
  // Empty text counts as absent, so a later alias or the payload can still supply the value.
  if (v.is_string() && !v.get_ref<const std::string&>().empty()) return v.get<std::string>();
  return std::nullopt;
}

std::optional<double> usable_number(const json& v) {
  // Integers are widened to double; a number sent as text, such as "120", is not usable.
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

std::optional<bool> usable_flag(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  // Integers count (1 is true), but only those that fit a signed 64-bit value.
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    // Other integers, 0 and 2 alike, give false rather than nothing, and that false ends the
    // search in find_first.
    return n == 1;
  }
  // Unsigned values also pass is_number_integer, so they must be handled above, where the range
  // check keeps this signed read from wrapping.
  if (v.is_number_integer()) return v.get<int64_t>() == 1;
  return std::nullopt;
}

// The replace handler puts U+FFFD for invalid UTF-8, where the default handler would throw.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A JSON object can only start with "{" after optional white space; other texts are not parsed.
bool may_hold_object(std::string_view text) {
  auto first = text.find_first_not_of(" \t\n\r");
  return first != std::string_view::npos && text[first] == '{';
}

json optional_value(const auto& found) {
  if (found) return json(*found);
  return json(nullptr);
}

}  // namespace

std::optional<std::string> find_string(const json& top, const json* payload,
                                       std::initializer_list<std::string_view> keys) {
  return find_first<std::string>(top, payload, keys, usable_text);
}

std::optional<double> find_f64(const json& top, const json* payload, std::initializer_list<std::string_view> keys) {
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
  // A protocol that is absent or not a string falls back to the default; a string is taken as sent
  // and can be refused below.
  if (const json* given = lookup(message, "protocol"); given && given->is_string()) protocol = given->get<std::string>();
  if (!is_supported_protocol(protocol)) return std::unexpected("Unsupported protocol: " + protocol);

  std::string event_type = "unknown";
  if (const json* given = lookup(message, "event_type"); given && given->is_string())
    event_type = given->get<std::string>();

  message["protocol"] = protocol;
  // Defaults go only to absent keys: a `source` or `title` sent as null stays null.
  if (!message.contains("source")) message["source"] = "unknown";
  if (!message.contains("timestamp_ms")) {
    // The clock is read only when the event brings no time of its own, so its failure cannot
    // refuse an event that has one.
    auto now = session::system_time_ms();
    if (!now) return std::unexpected(now.error());
    message["timestamp_ms"] = *now;
  }
  if (!message.contains("title")) message["title"] = event_catalog::title_for_event_type(event_type);
  if (!message.contains("description"))
    message["description"] = event_catalog::description_for_event_type(event_type);
  // Moved only now, because the default title and description above are derived from it. This also
  // overwrites a type that was not a string with "unknown".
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
    if (may_hold_object(payload_text)) {
      // With exceptions off, malformed text parses to a discarded value, which is not an object:
      // the text is still kept, but the lookups get nothing from it.
      json parsed = json::parse(payload_text, nullptr, false);
      if (parsed.is_object()) payload_object = std::move(parsed);
    }
  } else {
    // The text must be made before the object is moved out on the next line. Arrays, numbers and
    // null become text only and are not searched.
    payload_text = compact(*payload);
    if (payload->is_object()) payload_object = std::move(*payload);
  }
  message["payload"] = std::move(payload_text);
  // Null makes find_first search the message alone.
  const json* details = payload_object.is_object() ? &payload_object : nullptr;

  // No alias key is the record key of another field, so each write cannot disturb later lookups.
  auto text = [&](const char* field, std::initializer_list<std::string_view> keys) {
    message[field] = optional_value(find_string(message, details, keys));
  };
  auto number = [&](const char* field, std::initializer_list<std::string_view> keys) {
    // The field is written whatever was sent under its own name: a `bpm` of "fast" beside a
    // `tempo` of 120 becomes 120, and with no usable alias it becomes null.
    message[field] = optional_value(find_f64(message, details, keys));
  };
  auto flag = [&](const char* field, std::string_view first, std::string_view second) {
    message[field] = optional_value(find_bool(message, details, first, second));
  };

  // Aliases are listed by priority: an empty `track_name` beside a `track` of "Bass" gives "Bass".
  text("track_name", {"track_name", "track", "selected_track", "selectedTrack", "selected_track_name"});
  text("track_id", {"track_id", "trackId"});
  text("track_type", {"track_type", "trackType"});
  text("device_id", {"device_id", "deviceId"});
  text("device_name", {"device_name", "device", "plugin_name", "plugin"});
  text("parameter_name", {"parameter_name", "parameter", "param_name", "param"});
  text("clip_name", {"clip_name", "clip"});
  text("sample_name", {"sample_name", "sample", "file_name", "fileName"});
  text("file_path", {"file_path", "filePath", "path", "sample_path"});
  text("project_name", {"project_name", "projectName", "live_set_name", "set_name"});
  text("project_path", {"project_path", "projectPath", "live_set_path", "set_path"});
  text("device_chain", {"device_chain", "chain"});
  number("bpm", {"bpm", "tempo"});
  flag("playing", "playing", "is_playing");
  text("observed_arrangement_position", {"observed_arrangement_position"});
  number("observed_arrangement_beats", {"observed_arrangement_beats"});
  number("arrangement_start_beats", {"arrangement_start_beats"});
  number("arrangement_end_beats", {"arrangement_end_beats"});
  number("parameter_value", {"parameter_value", "value", "param_value"});
  number("previous_parameter_value", {"previous_parameter_value", "previous_value", "before_value"});
  // Percentages are taken as sent, with no range check and no derivation from `parameter_value`.
  number("parameter_value_percent",
         {"parameter_value_percent", "value_percent", "parameter_percent", "normalized_percent"});
  number("previous_parameter_value_percent",
         {"previous_parameter_value_percent", "previous_value_percent", "before_value_percent"});
  text("parameter_display_value", {"parameter_display_value", "display_value"});
  text("previous_parameter_display_value", {"previous_parameter_display_value", "previous_display_value"});
  flag("parameter_is_quantized", "parameter_is_quantized", "is_quantized");

  // Keys not written above, aliases included, remain in the record as they came.
  return message;
}

}  // namespace tavrin::capture_listener
