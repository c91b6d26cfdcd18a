// Small text helpers for paths and file contents the installer shows or compares.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin::setup {

bool is_valid_utf8(std::string_view bytes);
// Each invalid UTF-8 sequence (its longest valid-looking prefix) becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// A path as text for the interface: its bytes with invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);
// Strips Unicode White_Space from both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
// Paths compared by components: doubled or trailing separators and inner "." don't matter.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// The last normal component of a path ("" when it ends in ".." or has none).
std::string last_component(const std::filesystem::path& path);

}  // namespace tavrin::setup
