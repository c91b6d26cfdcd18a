#include "capture/telemetry_event.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_text.hpp"

namespace tavrin {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Calls `f(name, member)` for every field in field order, stopping when `f` returns false.
template <class Event, class F>
bool visit_fields(Event& e, F&& f) {
  return f("id", e.id) && f("protocol", e.protocol) && f("source", e.source) && f("event_type", e.event_type) &&
         f("timestamp_ms", e.timestamp_ms) && f("title", e.title) && f("description", e.description) &&
         f("payload", e.payload) && f("session_id", e.session_id) && f("track_name", e.track_name) &&
         f("track_id", e.track_id) && f("device_id", e.device_id) && f("track_type", e.track_type) &&
         f("device_name", e.device_name) && f("parameter_name", e.parameter_name) &&
         f("parameter_value", e.parameter_value) && f("previous_parameter_value", e.previous_parameter_value) &&
         f("parameter_value_percent", e.parameter_value_percent) &&
         f("previous_parameter_value_percent", e.previous_parameter_value_percent) &&
         f("parameter_display_value", e.parameter_display_value) &&
         f("previous_parameter_display_value", e.previous_parameter_display_value) &&
         f("parameter_is_quantized", e.parameter_is_quantized) && f("clip_name", e.clip_name) &&
         f("sample_name", e.sample_name) && f("file_path", e.file_path) && f("project_name", e.project_name) &&
         f("project_path", e.project_path) && f("device_chain", e.device_chain) && f("bpm", e.bpm) &&
         f("playing", e.playing) && f("observed_arrangement_position", e.observed_arrangement_position) &&
         f("observed_arrangement_beats", e.observed_arrangement_beats) &&
         f("arrangement_start_beats", e.arrangement_start_beats) &&
         f("arrangement_end_beats", e.arrangement_end_beats);
}

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::string: return fmt::format("string {}", value.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string wrong(std::string_view field, const json& value, std::string_view expected) {
  return fmt::format("invalid type for field `{}`: {}, expected {}", field, describe(value), expected);
}

// One reader per field kind; each leaves `out` untouched and returns the error text on a wrong kind.
std::optional<std::string> read(std::string_view f, const json& v, std::string& out) {
  if (!v.is_string()) return wrong(f, v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}
std::optional<std::string> read(std::string_view f, const json& v, uint64_t& out) {
  if (!v.is_number_unsigned()) return wrong(f, v, "u64");
  out = v.get<uint64_t>();
  return std::nullopt;
}
std::optional<std::string> read(std::string_view f, const json& v, std::optional<std::string>& out) {
  if (v.is_null()) return out.reset(), std::nullopt;
  if (!v.is_string()) return wrong(f, v, "a string or null");
  out = v.get<std::string>();
  return std::nullopt;
}
std::optional<std::string> read(std::string_view f, const json& v, std::optional<int64_t>& out) {
  if (v.is_null()) return out.reset(), std::nullopt;
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return wrong(f, v, "i64 or null");
    out = static_cast<int64_t>(v.get<uint64_t>());
    return std::nullopt;
  }
  if (!v.is_number_integer()) return wrong(f, v, "i64 or null");
  out = v.get<int64_t>();
  return std::nullopt;
}
std::optional<std::string> read(std::string_view f, const json& v, std::optional<double>& out) {
  if (v.is_null()) return out.reset(), std::nullopt;
  if (!v.is_number()) return wrong(f, v, "f64 or null");
  out = v.get<double>();
  return std::nullopt;
}
std::optional<std::string> read(std::string_view f, const json& v, std::optional<bool>& out) {
  if (v.is_null()) return out.reset(), std::nullopt;
  if (!v.is_boolean()) return wrong(f, v, "a boolean or null");
  out = v.get<bool>();
  return std::nullopt;
}

template <class T>
constexpr bool is_required = !requires(T t) { t.has_value(); };

template <class T>
void write(ordered_json& out, const char* name, const T& value) {
  if constexpr (is_required<T>) {
    out[name] = value;
  } else {
    if (value) out[name] = *value;
    else out[name] = nullptr;
  }
}

}  // namespace

std::expected<TavrinEvent, std::string> TavrinEvent::deserialize(const json& value) {
  TavrinEvent event;
  std::optional<std::string> error;
  if (value.is_object()) {
    const char* first_missing = nullptr;
    visit_fields(event, [&](const char* name, auto& member) {
      auto found = value.find(name);
      if (found == value.end()) {
        if (is_required<std::remove_reference_t<decltype(member)>> && !first_missing) first_missing = name;
        return true;
      }
      error = read(name, *found, member);
      return !error;
    });
    if (error) return std::unexpected(*error);
    if (first_missing) return std::unexpected(fmt::format("missing field `{}`", first_missing));
    return event;
  }
  if (value.is_array()) {
    const std::size_t size = value.size();
    if (size < REQUIRED_ARRAY_VALUES || size > FIELD_COUNT)
      return std::unexpected(fmt::format("invalid length {}, expected struct TavrinEvent with {} to {} elements",
                                         size, REQUIRED_ARRAY_VALUES, FIELD_COUNT));
    std::size_t index = 0;
    visit_fields(event, [&](const char* name, auto& member) {
      if (index >= size) return false;
      error = read(name, value[index++], member);
      return !error;
    });
    if (error) return std::unexpected(*error);
    return event;
  }
  return std::unexpected(fmt::format("invalid type: {}, expected struct TavrinEvent", describe(value)));
}

ordered_json TavrinEvent::serialize() const {
  ordered_json out = ordered_json::object();
  visit_fields(*this, [&](const char* name, const auto& member) {
    write(out, name, member);
    return true;
  });
  return out;
}

namespace {

// The text the object form dumps to, written straight from the fields: capture sends every
// stored batch, and building the object first took a fifth of the capture writer's time.
void append_event(std::string& out, const TavrinEvent& event) {
  out += '{';
  bool first = true;
  visit_fields(event, [&](const char* name, const auto& member) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += name;
    out += "\":";
    schema_projection::json_text::append(out, member);
    return true;
  });
  out += '}';
}

}  // namespace

std::string TavrinEvent::serialize_text() const {
  std::string out;
  append_event(out, *this);
  return out;
}

std::string serialize_events(std::span<const TavrinEvent> events) {
  std::string out = "[";
  for (const auto& event : events) {
    if (out.size() > 1) out += ',';
    append_event(out, event);
  }
  out += ']';
  return out;
}

}  // namespace tavrin
