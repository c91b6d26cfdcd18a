// The name rules the folder organizer stands on: Live sets and Live's backup copies recognised by
// file name, a folder's sets gathered into set groups, the song key under which versions of one
// song meet, a typed song name made usable as a folder name, and small path helpers shared by
// the planner. Only `same_drive` touches the disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::organize_projects {

// One main set and the backup copies Live wrote of it.
struct SetGroup {
  std::string name;  // the main set's file name without ".als"; for an orphan backup, its base
  std::filesystem::path main;
  std::vector<std::filesystem::path> backups;  // in path order

  bool operator==(const SetGroup&) const = default;
};

// The name and stamp of a backup copy: ‹Song [2024-03-01 120000].als› → ‹Song›, ‹2024-03-01 120000›.
struct BackupParts {
  std::string base;
  std::string stamp;

  bool operator==(const BackupParts&) const = default;
};

// The name without its ".als" ending (any ASCII case), or nothing when it has none.
std::optional<std::string> strip_als(std::string_view file_name);
// The parts of one of Live's backup names, or nothing. Only the last bracket counts.
std::optional<BackupParts> backup_parts(std::string_view file_name);

// The sets gathered into groups, ordered by name. Of two main sets whose names differ only in
// letter case the later one in the list wins; the earlier belongs to no group. Backups without a
// main set make a group whose main set is their newest copy.
std::vector<SetGroup> group_sets(const std::vector<std::filesystem::path>& sets);

// The key under which versions of one song meet (‹Song v2›, ‹Song copy›, ‹Song (2)› → ‹song›).
std::string song_key(std::string_view name);
// A typed song name made usable in a folder name; may be empty.
std::string clean_song_name(std::string_view name);

bool is_audio(const std::filesystem::path& path);
// True when the path's extension equals `extension` (no dot), ASCII letters compared without case.
bool has_extension(const std::filesystem::path& path, std::string_view extension);
// True when both paths exist and lie on the same device.
bool same_drive(const std::filesystem::path& a, const std::filesystem::path& b);

// The path as text, invalid UTF-8 replaced.
std::string path_string(const std::filesystem::path& path);
// The last component as text, "" when there is none.
std::string file_name_of(const std::filesystem::path& path);

// The shared name order: Unicode lower case, byte by byte, a prefix first.
bool name_less(std::string_view a, std::string_view b);

// True when the folder holds a folder named "Ableton Project Info" (it is a Live project).
bool is_live_project(const std::filesystem::path& folder);

// {"name", "main", "backups"}; paths written as their bytes (a reply refuses bytes that are not UTF-8).
void to_json(nlohmann::ordered_json& out, const SetGroup& group);

}  // namespace tavrin::organize_projects
