// Deleting a release: its rows in one transaction (the cascades take tracks, mixes, comments and
// the share link), then its cover, waveform and owned audio files.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "store/sqlite.hpp"

namespace tavrin {
struct StorageState;
}

namespace tavrin::releases {

// An id that names no release deletes nothing, removes nothing and succeeds.
std::expected<void, std::string> delete_project(sqlite::Connection& connection, const std::string& project_id,
                                                const std::filesystem::path& assets_dir);

// Through the storage handle; the caller holds the storage lock.
std::expected<void, std::string> delete_organizer_project(const StorageState& storage, const std::string& project_id);

}  // namespace tavrin::releases
