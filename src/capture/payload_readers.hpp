// Readers of single values inside an event's parsed payload. They never fail on content: a
// missing key, a value of another JSON type or a payload that is not an object gives nothing.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::storage {

// A JSON number under the key (integers converted); strings are never parsed.
std::optional<double> read_payload_f64(const nlohmann::json* payload, std::string_view key);
// The first key holding a boolean or a signed 64-bit integer decides; an integer is true only when 1.
std::optional<bool> read_payload_bool(const nlohmann::json* payload, std::initializer_list<std::string_view> keys);
// A string with at least one non-whitespace character, returned unchanged.
std::optional<std::string> read_payload_string(const nlohmann::json* payload, std::string_view key);

// True when the text holds only Unicode white space (or nothing).
bool is_blank(std::string_view text);

}  // namespace tavrin::storage
