// Where the program keeps its files on Linux (XDG base directories).
#pragma once

#include <filesystem>

namespace tavrin::shell {

inline constexpr const char* APP_IDENTIFIER = "com.vantor.tavrin-studio";

// $XDG_DATA_HOME (default ~/.local/share)/com.vantor.tavrin-studio
std::filesystem::path app_data_dir();
// $XDG_STATE_HOME (default ~/.local/state)/com.vantor.tavrin-studio/logs
std::filesystem::path log_dir();
// The user's home folder ($HOME, else the password database).
std::filesystem::path home_dir();
// The path of the running executable (empty when it cannot be read).
std::filesystem::path executable_path();

}  // namespace tavrin::shell
