// The organizer's cache files beside the library: covers and mix waveforms named from ids,
// written atomically, read and removed only by names that cannot leave their folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin::releases {

inline constexpr const char* COVERS_DIR = "covers";
inline constexpr const char* WAVEFORMS_DIR = "waveforms";
inline constexpr const char* IMPORTS_DIR = "imports";

// prefix-<id with every character but A-Z, a-z, 0-9 and "-" as "_", outer "_" trimmed>.extension
std::expected<std::string, std::string> safe_asset_name(std::string_view id, std::string_view prefix,
                                                        std::string_view extension);
// The folder joined with a plain file name; refuses "", ".", names with a separator or "..".
std::expected<std::filesystem::path, std::string> resolve_in_dir(const std::filesystem::path& dir,
                                                                 std::string_view name);
// Writes through a temporary file and a rename; equal bytes leave the file untouched.
std::expected<void, std::string> atomic_write(const std::filesystem::path& dir, std::string_view name,
                                              std::string_view bytes);
std::expected<std::string, std::string> read_asset(const std::filesystem::path& dir, std::string_view name);
// Removes the file if the name is safe; every failure is ignored.
void remove_asset(const std::filesystem::path& dir, std::string_view name);

}  // namespace tavrin::releases
