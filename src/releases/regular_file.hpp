// Reading a whole file named from outside: opened without blocking and read only when the
// opened descriptor is a regular file (never a pipe or a device).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tavrin::releases {

// The file's bytes, or the error number (EISDIR for a folder, EINVAL for anything not regular).
std::expected<std::string, int> read_regular_file(const std::filesystem::path& path);

}  // namespace tavrin::releases
