#include "library/folder_rescan.hpp"

#include <mutex>

#include "capture/library_access.hpp"
#include "capture/take_links.hpp"
#include "library/project_store.hpp"
#include "organize/organize_folder.hpp"
#include "sets/set_listing.hpp"

namespace tavrin::library {

std::expected<uint64_t, std::string> rescan_project(Guarded<StorageState>& storage, std::string_view project_id,
                                                    const FolderVisit& visit) {
  auto path =
      read_library(storage, [&](const StorageState& state) { return storage::project_ableton_path(state, project_id); });
  if (!path) return std::unexpected(path.error());
  if (!*path) return 0;
  // A project Tavrin filed from capture has its set as its source: its folder is the set's folder.
  const auto folder = organize_folder_of(**path);
  if (!folder) return 0;

  const auto files = set_listing::list_als_files(*folder);
  const auto facts = scan_project_folder_metadata(*folder, visit);

  std::lock_guard lock(storage.mutex);
  auto now = storage::project_ableton_path(storage.value, project_id);
  if (!now) return std::unexpected(now.error());
  if (*now != *path) return 0;  // connected elsewhere meanwhile: these files belong to no current folder
  auto added = storage::rescan_project_takes(storage.value, project_id, files);
  if (!added) return std::unexpected(added.error());
  if (!facts) return std::unexpected(facts.error());
  if (auto saved = storage::save_project_folder_metadata(storage.value, project_id, *facts); !saved)
    return std::unexpected(saved.error());
  return *added;
}

}  // namespace tavrin::library
