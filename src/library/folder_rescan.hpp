// Turning a connected folder's sets into takes and storing its facts. The folder is read without
// the storage lock (capture takes that lock for every batch of events); only the writes hold it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "capture/app_state.hpp"
#include "library/project_folders.hpp"

namespace tavrin::library {

// Reads the project's folder (the folder of its set when its source is a set file), then stores a scanned take for every set no take of the project is
// anchored to and the folder's facts; returns how many takes it added. Nothing is stored when the
// project's folder changed while it was read. Takes the storage lock itself, never during a walk.
std::expected<uint64_t, std::string> rescan_project(Guarded<StorageState>& storage, std::string_view project_id,
                                                    const FolderVisit& visit = {});

}  // namespace tavrin::library
