// Parsing JSON where a key given twice in one object must refuse the whole text: with the usual
// parse the later copy silently replaces the earlier one. Like every outside JSON, a text nested
// deeper than 256 levels is refused while parsing.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::strict_json {

inline constexpr std::size_t MAX_DEPTH = 256;

// The document, or "duplicate field `<key>`", "nested deeper than 256 levels" or the parser's message.
std::expected<nlohmann::json, std::string> parse(std::string_view text);

}  // namespace tavrin::strict_json
