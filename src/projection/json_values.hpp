// The value rules shared by the snapshot, note and payload readers: a key that is missing,
// null or of a type its rule does not accept counts as absent. Included by sources only.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "capture/payload_readers.hpp"
#include "projection/parsed_snapshot.hpp"

namespace tavrin::schema_projection::values {

using json = nlohmann::json;

inline const json* member(const json* object, std::string_view key) {
  if (!object || !object->is_object()) return nullptr;
  auto found = object->find(key);
  return found == object->end() ? nullptr : &*found;
}

inline const json* member(const json& object, std::string_view key) { return member(&object, key); }

// Writing never throws on text that is not UTF-8: such bytes become U+FFFD.
inline std::string dump_compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}
inline std::string dump_compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A string with at least one non-whitespace character, unchanged.
inline std::optional<std::string> text(const json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const auto& s = value->get_ref<const std::string&>();
  if (storage::is_blank(s)) return std::nullopt;
  return s;
}

// Any string, the empty one included.
inline std::optional<std::string> any_string(const json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

inline std::optional<double> real(const json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// A JSON integer within the signed 64-bit range.
inline std::optional<int64_t> integer(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto n = value->get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  return std::nullopt;
}

// A boolean, or a signed 64-bit integer that is true unless 0.
inline std::optional<bool> flag(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (auto n = integer(value)) return *n != 0;
  return std::nullopt;
}

// A JSON number as the writer prints it, or a non-blank string unchanged.
inline std::optional<std::string> number_or_text(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_number()) return value->dump();
  return text(value);
}

}  // namespace tavrin::schema_projection::values

namespace tavrin::schema_projection {

// The rack as the JSON object that `write_rack_json` prints.
nlohmann::ordered_json rack_to_json(const ParsedRack& rack);
// Parses JSON text, refusing a key given twice in one object.
std::expected<nlohmann::json, std::string> parse_strict_json(std::string_view text);

}  // namespace tavrin::schema_projection
