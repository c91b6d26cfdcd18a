// Reading Live Sets: a set file is a gzip stream holding the set's XML document. Also two small
// scanners that pull single values out of set text (or JSON inside a plug-in state).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sets/set_text.hpp"

namespace tavrin::als_presets {

using als::MAX_SET_BYTES;
inline constexpr const char* TOO_LARGE_TEXT = "set is larger than Tavrin will decompress";
inline constexpr const char* NOT_UTF8_TEXT =
    "too much of its text is not UTF-8 (Live writes UTF-8), so it is damaged or was not saved by Live; use a "
    "backup of this set, or move it out of the project folder";

// The whole XML document of the set, invalid UTF-8 replaced by U+FFFD in place; or
// "cannot open {path}: {why}" / "cannot read {path}: {why}". The text holds its part of the
// program's budget for reading sets (its parse included) until it is freed: hold one at a time.
// `cap` is the program's 512 MiB; tests pass less.
std::expected<als::SetText, std::string> read_set_xml(std::string_view path, size_t cap = MAX_SET_BYTES);

// The first non-empty `<Tag Value="…"` value within `window` bytes after `start`, with the five
// predefined entities decoded.
std::optional<std::string> attribute_after(std::string_view text, size_t start, std::string_view tag,
                                           size_t window);

// The string value after the first occurrence of the quoted key, simple escapes decoded.
std::optional<std::string> json_string_field(std::string_view text, std::string_view key);

}  // namespace tavrin::als_presets
