// "launch-with-ableton.json": where the program's executable is and whether Live's start should
// open it. The control surface inside Live reads the file; the program rewrites it at every start.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::launch_with_ableton {

inline constexpr std::string_view FILE_NAME = "launch-with-ableton.json";
inline constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";
// Left behind by whoever replaced the program or the control surface; put back or removed at start.
inline constexpr std::string_view LEFTOVER_SUFFIX = ".updating";
inline constexpr std::string_view FROM_ABLETON_ARGUMENT = "--from-ableton";

struct LaunchFile {
  std::string exe;
  bool open_with_ableton = true;
  bool operator==(const LaunchFile&) const = default;
};

// The file's content, or the defaults when it is missing or not exactly a launch file.
LaunchFile parse(std::string_view text);
// Two-space pretty form, "exe" first, no final newline.
std::string to_text(const LaunchFile& file);

// Never fails: anything unreadable gives the defaults.
LaunchFile read(const std::filesystem::path& app_data_dir);
// Replaces the file as a whole through "<file>.tmp" and a rename.
std::expected<void, std::string> write(const std::filesystem::path& app_data_dir, const LaunchFile& file);
// Start-up: settles a leftover copy, then records the executable's path and keeps the choice.
std::expected<void, std::string> refresh_exe(const std::filesystem::path& app_data_dir, std::string_view exe_bytes);
bool launched_from_ableton(const std::vector<std::string>& arguments);

}  // namespace tavrin::launch_with_ableton
