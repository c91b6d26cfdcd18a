// Project folders on disk: finding the Live project folders inside a picked folder, naming them,
// and walking a connected folder for its facts. Touches no storage.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/saved_records.hpp"

namespace tavrin::library {

inline constexpr const char* CONNECTED_PROJECT_NAME = "Connected Project";

struct DiscoveredProject {
  std::string display_name;
  std::string path;
};

// The last component's stem, trimmed, without a trailing " Project"; "Connected Project" when
// nothing is left.
std::string display_name_from_path(std::string_view path);

// The folder's direct children that hold a set (never one named "Backup"), then the folder itself
// when it holds one; sorted by lower-cased name, ties in the order found.
std::expected<std::vector<DiscoveredProject>, std::string> discover_ableton_projects(std::string_view folder);

// Ids of the projects (in their order) whose Live path is one of the discovered folders.
std::vector<std::string> projects_in_folders(const std::vector<SavedProject>& projects,
                                             const std::vector<DiscoveredProject>& discovered);

// Called with each folder before it is listed (benchmarks and tests watch the walk through it).
using FolderVisit = std::function<void(std::string_view folder)>;

// The facts of the whole tree below the folder; symbolic links are never followed below it.
std::expected<ProjectFolderMetadata, std::string> scan_project_folder_metadata(std::string_view folder,
                                                                               const FolderVisit& visit = {});

}  // namespace tavrin::library
