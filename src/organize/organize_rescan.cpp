/*
 * Once a run is over, finds the library projects standing on the folders it organized and has them
 * rescanned. after_organize normalizes the report's folders, projects_on turns them into project
 * ids, and the rescans follow one by one. Failures are gathered into a single log warning, so the
 * caller gets its report back either way.
 */
#include "organize/organize_rescan.hpp"

#include <mutex>

#include <fmt/format.h>

#include "capture/library_access.hpp"
#include "library/folder_rescan.hpp"
#include "library/project_store.hpp"
#include "sets/file_references.hpp"
#include "shell/logging.hpp"

namespace tavrin::organize_execute {
namespace {

namespace fs = std::filesystem;
using organize_projects::normalize;

// The ids of unarchived projects on organized folders, or the listing's failure.
std::expected<std::vector<std::string>, std::string> projects_on(Guarded<StorageState>& storage,
                                                                 const std::vector<fs::path>& folders) {
  std::expected<std::vector<SavedProject>, std::string> projects;
  {
    // This scope ends the read before the paths are compared and before after_organize rescans
    // through the same storage.
    ReadLibrary reading(storage);
    projects = storage::list_projects(reading.state, false);
  }
  if (!projects) return std::unexpected(projects.error());
  std::vector<std::string> ids;
  for (const auto& project : *projects) {
    if (!project.ableton_path) continue;
    const fs::path folder = normalize(fs::path(*project.ableton_path));
    // The first match ends the search, so a folder listed twice in the report doesn't queue the
    // same project twice.
    for (const auto& organized : folders)
      if (folder == organized) {
        ids.push_back(project.id);
        break;
      }
  }
  return ids;
}

}  // namespace

// Hands back a reference to the caller's own report, valid only while that object lives.
const RunReport& after_organize(Guarded<StorageState>& storage, const RunReport& report) {
  std::vector<fs::path> folders;
  for (const auto& folder : report.organized) folders.push_back(normalize(fs::path(folder)));
  std::vector<std::string> problems;
  auto ids = projects_on(storage, folders);
  if (!ids) problems.push_back(ids.error());
  else
    for (const auto& id : *ids)
      if (auto rescanned = library::rescan_project(storage, id); !rescanned)
        problems.push_back(fmt::format("{}: {}", id, rescanned.error()));
  if (!problems.empty()) {
    std::string joined;
    for (const auto& problem : problems) joined += (joined.empty() ? "" : "; ") + problem;
    shell::logger()->warn("Organize finished but the rescan failed: {}", joined);
  }
  return report;
}

}  // namespace tavrin::organize_execute
