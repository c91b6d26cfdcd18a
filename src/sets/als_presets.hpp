// Reading Live Sets: a set file is a gzip stream holding the set's XML document. Also two small
// scanners that pull single values out of set text (or JSON inside a plug-in state).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::als_presets {

// The most a set may inflate to; one byte more is refused.
inline constexpr size_t MAX_SET_BYTES = 536'870'912;
inline constexpr const char* TOO_LARGE_TEXT = "set is larger than Tavrin will decompress";

// The whole XML document of the set, invalid UTF-8 replaced by U+FFFD; or
// "cannot open {path}: {why}" / "cannot read {path}: {why}". `cap` is the program's 512 MiB;
// tests pass less.
std::expected<std::string, std::string> read_set_xml(std::string_view path, size_t cap = MAX_SET_BYTES);

// The first non-empty `<Tag Value="…"` value within `window` bytes after `start`, with the five
// predefined entities decoded.
std::optional<std::string> attribute_after(std::string_view text, size_t start, std::string_view tag,
                                           size_t window);

// The string value after the first occurrence of the quoted key, simple escapes decoded.
std::optional<std::string> json_string_field(std::string_view text, std::string_view key);

}  // namespace tavrin::als_presets
