#pragma once
// JSON text from outside the program (capture lines, door bodies, stored payloads read back,
// bundles) is parsed only through here: a text nested deeper than MAX_JSON_DEPTH is refused
// before parsing, so nothing recursive (printing, copying, comparing) ever runs on such a value.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::outside_json {

inline constexpr std::size_t MAX_JSON_DEPTH = 256;
inline constexpr std::string_view TOO_DEEP = "nested deeper than 256 levels";
// A parsing thread keeps its parser's room for texts up to this size between calls.
inline constexpr std::size_t PARSER_KEPT_BYTES = 1024 * 1024;

// True when the text opens more than MAX_JSON_DEPTH arrays or objects at once (strings skipped).
// Texts that are not JSON may pass; the parser refuses them afterwards.
bool nested_too_deep(std::string_view text);

// The parsed value, or why it was refused: too deep, not valid JSON, or a number out of range.
std::expected<nlohmann::json, std::string> parse(std::string_view text);

// For readers that treat any unreadable text alike: a discarded value when `parse` refuses.
nlohmann::json parse_or_discarded(std::string_view text);

}  // namespace tavrin::outside_json
