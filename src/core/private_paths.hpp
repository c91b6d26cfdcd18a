// What the program creates under the user's data, state and config folders (the library, logs,
// settings) is for this user alone: folders 0700, files 0600.
#pragma once

#include <filesystem>
#include <system_error>

#include <sys/types.h>

namespace tavrin::private_paths {

inline constexpr mode_t PRIVATE_FILE_MODE = 0600;
inline constexpr mode_t PRIVATE_FOLDER_MODE = 0700;

// Like std::filesystem::create_directories, but every folder it makes is 0700.
std::error_code create_private_directories(const std::filesystem::path& path);

// Creates an empty file 0600 when nothing is there yet, so that a library that opens it later
// (SQLite, the log writer) keeps those permissions; an existing file is left as it is.
std::error_code create_private_file(const std::filesystem::path& path);

}  // namespace tavrin::private_paths
