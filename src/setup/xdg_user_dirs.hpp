// The desktop's well-known user folders ("user-dirs.dirs" of the XDG user-dirs scheme).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavrin::setup {

// The value of XDG_<name>_DIR in the given user-dirs.dirs text ("$HOME/…" or an absolute path);
// none when the line is missing, malformed, relative or names the home folder itself.
std::optional<std::filesystem::path> parse_user_dir(std::string_view dirs_file, std::string_view name,
                                                    const std::filesystem::path& home);

// The Music folder: $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), else ~/Music.
std::filesystem::path music_dir(const std::filesystem::path& home);

}  // namespace tavrin::setup
