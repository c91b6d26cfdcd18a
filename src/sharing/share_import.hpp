// Import of a share bundle (a release package another producer saved): the zip is checked
// against fixed limits before anything is copied, each track's audio is copied into a folder of
// the release's own under organizer/imports, and the release comes back with new identities.
// Entry names are looked up in the zip, never used as paths.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/disk_space.hpp"
#include "releases/release_records.hpp"
#include "sharing/share_manifest.hpp"

struct zip;

namespace tavrin::share_import {

inline constexpr uint64_t MAX_BUNDLE_BYTES = 6'291'456'000;
inline constexpr uint64_t END_RECORD_SEARCH_BYTES = 65'557;
inline constexpr uint64_t MAX_ENTRIES = 800;
inline constexpr uint64_t MAX_MANIFEST_BYTES = 2'000'000;
inline constexpr std::size_t MAX_TRACKS = 200;
inline constexpr uint64_t MAX_AUDIO_BYTES = 524'288'000;
inline constexpr uint64_t MAX_COVER_BYTES = 20'971'520;
inline constexpr uint64_t MAX_TOTAL_BYTES = 2'097'152'000;
// Room kept free beyond the bundle's audio for the library's own writes.
inline constexpr uint64_t SPACE_MARGIN_BYTES = 64ull << 20;

inline constexpr const char* OPEN_CODE = "SHARED_RELEASE_OPEN";
inline constexpr const char* OPEN_ACTION = "Opening the shared release";
inline constexpr const char* SAVE_CODE = "SHARED_RELEASE_SAVE";
inline constexpr const char* SAVE_ACTION = "Saving the shared release to your library";
inline constexpr const char* ORIGIN_IMPORTED = "imported";

// prefix-<ms since the epoch>-<process-wide counter>: two calls never give the same identity.
std::string generate_local_id(std::string_view prefix);

// Free space an import of `declared_total` bytes of audio and cover needs on the library's disk:
// the total with a tenth more, at least SPACE_MARGIN_BYTES more.
uint64_t bytes_needed(uint64_t declared_total);

// The entry's bytes; refused when it is missing, needs a password, fails its read or checksum,
// holds more than `limit` bytes, or more or fewer bytes than its declared size.
std::expected<std::string, std::string> read_entry_bounded(zip* archive, std::string_view name, uint64_t limit);

// Copies every track's audio into `staging` and builds the release; each mix's `sourcePath`
// holds only its file name.
std::expected<releases::OrganizerProject, std::string> stage_shared_release(
    const releases::JsonText& manifest_as_read, const share_manifest::ShareManifest& manifest, zip* archive,
    const std::filesystem::path& staging, const std::string& import_id);

// Checks and stages the bundle into assets_dir/imports/<release id>, once the declared sizes fit
// in the free space of the library's disk; every failure is coded SHARED_RELEASE_OPEN and leaves
// no folder behind.
std::expected<releases::OrganizerProject, std::string> open_shared_release(
    const std::filesystem::path& assets_dir, const std::filesystem::path& zip_path,
    const disk_space::FreeSpace& free_space = disk_space::free_bytes);

// Removes an imported release's folder after its save failed; failures are ignored.
void remove_release_folder(const std::filesystem::path& assets_dir, const std::string& import_id);

}  // namespace tavrin::share_import
