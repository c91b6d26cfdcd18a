// Unicode-aware text helpers for UTF-8 strings: White_Space trimming and full lower-casing.
// Bytes that are not valid UTF-8 pass through unchanged, so no path is ever altered beyond
// what the operation asks.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::unicode_text {

// Removes characters of the Unicode White_Space set at both ends.
std::string_view trim(std::string_view text);
// Removes the characters `is_space` names at both ends (a byte that is not valid UTF-8 stays).
std::string_view trim_if(std::string_view text, bool (*is_space)(char32_t));
// Full Unicode lower-casing (root locale), characters outside A to Z included.
std::string to_lower(std::string_view text);
// True for the format characters (general category Cf, Unicode 15): invisible characters such as
// U+200B, U+FEFF and the direction marks and overrides, which can hide or reorder shown text.
bool is_format_control(char32_t c);
// True for what shows as nothing or as a blank that is not a space: the format characters, the
// default-ignorable code points (zero-width characters, the Hangul fillers U+115F, U+1160, U+3164,
// U+FFA0, variation selectors) and the blank Braille pattern U+2800.
bool is_invisible(char32_t c);
// True for the space separators (general category Zs): U+0020, no-break and the typographic spaces.
bool is_space_separator(char32_t c);

}  // namespace tavrin::unicode_text
