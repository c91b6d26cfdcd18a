// UTF-8 checks and the lossy conversion used wherever outside bytes (set texts, file names)
// become text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin::utf8 {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid(std::string_view bytes);

// The bytes with every maximal invalid subsequence replaced by U+FFFD; valid input comes back unchanged.
std::string lossy(std::string_view bytes);
// Same, taking ownership so valid input is moved, not copied.
std::string lossy(std::string&& bytes);

// Replaces every maximal invalid subsequence by U+FFFD within the string's own capacity, so a
// large text is never held twice. False, with the text unchanged, when the repaired text would
// not fit in the capacity (each invalid byte may grow into three).
bool repair_in_place(std::string& text);

// A path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate).
void append(std::string& out, char32_t code_point);

// True when the offset falls on the start of a character (or at the end).
bool is_char_boundary(std::string_view text, size_t offset);

}  // namespace tavrin::utf8

namespace tavrin::utf8 {

// The length in bytes of the Unicode White_Space character at the offset, or 0.
size_t white_space_at(std::string_view text, size_t offset);

}  // namespace tavrin::utf8
