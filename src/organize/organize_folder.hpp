// The folder that a project path stands for (a set path stands for its folder).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// The path trimmed of white space; when its last component has the extension "als" (any ASCII
// case) its parent folder instead. None for a set without a parent, or an empty result. Never
// touches the disk.
std::optional<std::string> organize_folder_of(std::string_view path);

}  // namespace tavrin
