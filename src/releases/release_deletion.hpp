// Deleting a release: its rows in one transaction (the cascades take tracks, mixes and comments),
// then its cover, waveform and owned audio files.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/sqlite.hpp"

namespace tavrin {
struct StorageState;
}

namespace tavrin::releases {

inline constexpr std::string_view SHARED_RELEASE_TEXT =
    "This release is still shared. Turn its link off first (Stop sharing), so its music can no longer be "
    "played from the link; then delete it.";

// An id that names no release deletes nothing, removes nothing and succeeds. A release with a
// stored share link is refused with SHARED_RELEASE_TEXT and left whole.
std::expected<void, std::string> delete_project(sqlite::Connection& connection, const std::string& project_id,
                                                const std::filesystem::path& assets_dir);

// Through the storage handle; the caller holds the storage lock.
std::expected<void, std::string> delete_organizer_project(const StorageState& storage, const std::string& project_id);

}  // namespace tavrin::releases
