// The telemetry protocol as the core accepts it: turns one loose control-surface message into
// the flat object of a TavrinEvent (protocol check, envelope defaults, payload text, detail aliases).
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::capture_listener {

inline constexpr std::string_view DEFAULT_PROTOCOL = "tavrin.protocol.v1";

// The 25 detail fields of the record and the keys a message may carry them under, in the order
// they are tried.
enum class DetailKind { Text, Number, Flag };

struct DetailField {
  std::string_view record_key;
  DetailKind kind;
  std::array<std::string_view, 5> aliases;  // unused slots are empty
  std::size_t alias_count;
};

extern const std::array<DetailField, 25> DETAIL_FIELDS;

// Takes the parsed message over and returns it normalised, or the error text
// ("event JSON was not an object", "Unsupported protocol: …", "System time error").
// Cutting a line down to its outermost braces is the listener's job, not this one's.
std::expected<nlohmann::json, std::string> normalize_event_json(nlohmann::json message);

// Each looks at every key in `top` first, in order, then every key in `payload` (when given),
// and returns the first usable value: a non-empty string, any number, or a flag (true/false,
// or an integer where 1 means true).
std::optional<std::string> find_string(const nlohmann::json& top, const nlohmann::json* payload,
                                       std::span<const std::string_view> keys);
std::optional<double> find_f64(const nlohmann::json& top, const nlohmann::json* payload,
                               std::span<const std::string_view> keys);
std::optional<bool> find_bool(const nlohmann::json& top, const nlohmann::json* payload, std::string_view first_key,
                              std::string_view second_key);

}  // namespace tavrin::capture_listener
