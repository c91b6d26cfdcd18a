// Keys and names derived from set and folder paths. Two paths name the same project folder
// (or the same file) when their keys are equal; the keys are computed whenever they are
// compared and never stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::storage {

inline constexpr const char* UNTITLED_PROJECT_NAME = "Untitled Ableton Set";

// The folder key of a set or folder path; none when nothing is left of the path.
std::optional<std::string> project_folder_key(std::string_view path);
// The file stem of the path's last component, trimmed; none when there is no usable stem.
std::optional<std::string> project_name_from_path(std::string_view path);
// A display name for a new project: the name, else the path's stem, else "Untitled Ableton Set".
std::string fallback_project_display_name(std::optional<std::string_view> name,
                                          std::optional<std::string_view> path);

namespace organize {
// The file key of a path: trimmed, "/" separators, no trailing "/", lower-cased; may be empty.
std::string file_key(std::string_view path);
}  // namespace organize

}  // namespace tavrin::storage
