/*
 * Converts a telemetry record between its struct and JSON, in both directions. One field list
 * drives all of it: a visitor passes each field's name and member to a callback, and reading,
 * writing and the sorted name table are such callbacks. Reading accepts an object, matched by key,
 * or an array, matched by position, and hands back either a record or an error text. Writing
 * yields a JSON object or, without building one, the equivalent text. The order of the field list
 * is therefore part of the format.
 */
#include "capture/telemetry_event.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <vector>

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
  // The order here decides array positions, key order in the output and which wrong field is
  // reported first. A new field needs its place here and a matching FIELD_COUNT, since object
  // reading indexes an array of that size by visit position. The && chain is what stops the visit
  // once `f` returns false.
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
    // Dumping quotes and escapes the text. The replace handler matters because the default one
    // throws on invalid UTF-8, which would turn an error message into an exception.
    case json::value_t::string: return fmt::format("string {}", value.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// A text "x" given for `timestamp_ms` yields: invalid type for field `timestamp_ms`: string "x",
// expected u64.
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
  // The JSON parser stores 5 as unsigned, -5 as signed and 5.0 as floating point, so of these
  // three only 5 passes.
  if (!v.is_number_unsigned()) return wrong(f, v, "u64");
  out = v.get<uint64_t>();
  return std::nullopt;
}
std::optional<std::string> read(std::string_view f, const json& v, std::optional<std::string>& out) {
  // Null is a valid value for an optional field and clears it. The comma runs the reset first,
  // then returns "no error".
  if (v.is_null()) return out.reset(), std::nullopt;
  if (!v.is_string()) return wrong(f, v, "a string or null");
  out = v.get<std::string>();
  return std::nullopt;
}
std::optional<std::string> read(std::string_view f, const json& v, std::optional<int64_t>& out) {
  if (v.is_null()) return out.reset(), std::nullopt;
  if (v.is_number_unsigned()) {
    // Checked before the cast: 9223372036854775807 still fits, while 9223372036854775808 would
    // turn negative and is refused.
    if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return wrong(f, v, "i64 or null");
    out = static_cast<int64_t>(v.get<uint64_t>());
    return std::nullopt;
  }
  // Unsigned values were handled above, so what passes here is a signed integer; floating point is
  // refused even when whole, such as 3.0.
  if (!v.is_number_integer()) return wrong(f, v, "i64 or null");
  out = v.get<int64_t>();
  return std::nullopt;
}
std::optional<std::string> read(std::string_view f, const json& v, std::optional<double>& out) {
  if (v.is_null()) return out.reset(), std::nullopt;
  // Integers count as numbers too, so a tempo sent as 120 is read as 120.0.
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

// As `read`, moving texts out of the value.
std::optional<std::string> take(std::string_view f, json& v, std::string& out) {
  if (!v.is_string()) return wrong(f, v, "a string");
  // The kind is checked first, so a refused value keeps its content; an accepted one stays in the
  // JSON as a moved-from string.
  out = std::move(v.get_ref<std::string&>());
  return std::nullopt;
}
std::optional<std::string> take(std::string_view f, json& v, std::optional<std::string>& out) {
  if (v.is_null()) return out.reset(), std::nullopt;
  if (!v.is_string()) return wrong(f, v, "a string or null");
  out = std::move(v.get_ref<std::string&>());
  return std::nullopt;
}
// Fallback for numbers and booleans, where moving gains nothing. Overload resolution prefers the
// two non-template versions above for text fields.
template <class T>
std::optional<std::string> take(std::string_view f, json& v, T& out) {
  return read(f, v, out);
}

// A field is required when its type has no `has_value`, that is, when it is not a std::optional.
// Changing a member's type in the struct thus also changes whether its key may be absent.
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

// The field names in key order, each with its place in field order.
const std::vector<std::pair<std::string_view, std::size_t>>& fields_by_name() {
  // Built once, on first use, from a throwaway event. The views stay valid after that event is
  // gone because they point at string literals. `out.size()` is taken before the insertion, so
  // `id` gets 0 and `arrangement_end_beats` gets 33.
  static const auto names = [] {
    std::vector<std::pair<std::string_view, std::size_t>> out;
    TavrinEvent event;
    visit_fields(event, [&](const char* name, auto&) {
      out.emplace_back(name, out.size());
      return true;
    });
    // Must match the key order of the JSON object's map, or the side-by-side walk in `from_object`
    // would step past keys. `arrangement_end_beats` comes first here.
    std::sort(out.begin(), out.end());
    return out;
  }();
  return names;
}

// The record's own object: every field by its key, each read by `read_one`, in field order (so
// the first wrong or missing field is the one named). The object's keys are sorted: one walk
// beside the sorted names finds every field.
template <class Json, class Read>
std::expected<TavrinEvent, std::string> from_object(Json& value, Read read_one) {
  using Member = std::conditional_t<std::is_const_v<Json>, const json, json>;
  // Indexed by field order, not name order; a null slot means the key was absent.
  std::array<Member*, TavrinEvent::FIELD_COUNT> slots{};
  auto& members = value.template get_ref<std::conditional_t<std::is_const_v<Json>, const json::object_t&, json::object_t&>>();
  auto at = members.begin();
  for (const auto& [name, field] : fields_by_name()) {
    while (at != members.end() && std::string_view(at->first) < name) ++at;
    // No keys are left, so the remaining names keep their null slots. Unknown keys are skipped by
    // the loop above without an error.
    if (at == members.end()) break;
    if (at->first == name) slots[field] = &at->second;
  }
  TavrinEvent event;
  std::optional<std::string> error;
  const char* first_missing = nullptr;
  std::size_t field = 0;
  visit_fields(event, [&](const char* name, auto& member) {
    // The counter must advance for absent fields too, or later members would be given the wrong
    // slots.
    Member* found = slots[field++];
    if (!found) {
      // A missing required field is only noted and the visit goes on, so a wrong kind further
      // along is reported instead. Without `protocol` and with a number as `title`, the error
      // names `title`.
      if (is_required<std::remove_reference_t<decltype(member)>> && !first_missing) first_missing = name;
      return true;
    }
    error = read_one(name, *found, member);
    return !error;
  });
  if (error) return std::unexpected(*error);
  if (first_missing) return std::unexpected(fmt::format("missing field `{}`", first_missing));
  return event;
}

}  // namespace

std::expected<TavrinEvent, std::string> TavrinEvent::deserialize(const json& value) {
  if (value.is_object())
    return from_object(value, [](const char* name, const json& v, auto& member) { return read(name, v, member); });
  if (value.is_array()) {
    TavrinEvent event;
    std::optional<std::string> error;
    const std::size_t size = value.size();
    if (size < REQUIRED_ARRAY_VALUES || size > FIELD_COUNT)
      return std::unexpected(fmt::format("invalid length {}, expected struct TavrinEvent with {} to {} elements",
                                         size, REQUIRED_ARRAY_VALUES, FIELD_COUNT));
    std::size_t index = 0;
    visit_fields(event, [&](const char* name, auto& member) {
      // Ending the visit here is not a failure, since `error` stays empty. An array of 12 values
      // fills `id` to `device_id` and leaves the rest unset.
      if (index >= size) return false;
      error = read(name, value[index++], member);
      return !error;
    });
    if (error) return std::unexpected(*error);
    return event;
  }
  return std::unexpected(fmt::format("invalid type: {}, expected struct TavrinEvent", describe(value)));
}

// Only the object form is moved from; an array goes through the copying overload. After an error,
// texts of fields before the wrong one may already have been taken out of `value`.
std::expected<TavrinEvent, std::string> TavrinEvent::deserialize(json&& value) {
  if (!value.is_object()) return deserialize(static_cast<const json&>(value));
  return from_object(value, [](const char* name, json& v, auto& member) { return take(name, v, member); });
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
  // Names go out unescaped, which holds as long as they need no JSON escaping. Text and object
  // form share the visitor, so their key order cannot drift apart.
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
    // The opening bracket alone has size 1, so the comma is left out only before the first event.
    // An empty span gives "[]".
    if (out.size() > 1) out += ',';
    append_event(out, event);
  }
  out += ']';
  return out;
}

}  // namespace tavrin
