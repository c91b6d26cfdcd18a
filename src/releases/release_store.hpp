// Saving a release whole and listing every release with its tracks, mixes and comments.
// The caller opens the connection and holds the storage lock; nothing here reads the clock.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "releases/release_records.hpp"
#include "store/sqlite.hpp"

namespace tavrin {
struct StorageState;
}

namespace tavrin::releases {

// Stores the release, replacing its tracks, mixes and comments, in one transaction; writes its
// cover and waveform files first and removes the owned audio of dropped mixes after the commit.
std::expected<void, std::string> save_project(sqlite::Connection& connection, const OrganizerProject& project,
                                              const std::filesystem::path& assets_dir);

// Rows as stored, with the names of the cache files still to be read: the listing reads the
// rows under the storage lock and the files after releasing it.
struct StoredBounce {
  OrganizerBounce bounce;  // its peaks are in `peaks_text` below
  std::optional<std::string> peaks_text;
  std::optional<std::string> waveform_file;
};
struct StoredTrack {
  OrganizerTrack track;  // its bounces are in `bounces` below
  std::vector<StoredBounce> bounces;
};
struct StoredRelease {
  OrganizerProject project;  // its tracks are in `tracks` below
  std::optional<std::string> cover_file;
  std::vector<StoredTrack> tracks;
};

// Every release, newest `updated_at_ms` first (then newest `created_at_ms`).
std::expected<std::vector<StoredRelease>, std::string> list_release_rows(sqlite::Connection& connection);
std::expected<std::vector<StoredTrack>, std::string> load_tracks(sqlite::Connection& connection,
                                                                 const std::string& project_id);
std::expected<std::vector<StoredBounce>, std::string> load_bounces(sqlite::Connection& connection,
                                                                   const std::string& track_id);
std::expected<std::vector<OrganizerComment>, std::string> load_comments(sqlite::Connection& connection,
                                                                        const std::string& bounce_id);
// Whether a listed release carries its mixes' waveforms (peaks and waveform files), or leaves
// them out for the interface to load for the release on screen.
enum class Waveforms { Attached, LeftOut };

// The release with its cover (and waveform files) read and its peaks parsed; a missing,
// unreadable or malformed file or peaks text only leaves its field empty.
OrganizerProject attach_asset_files(StoredRelease release, const std::filesystem::path& assets_dir,
                                    Waveforms waveforms = Waveforms::Attached);

// The release's mixes with only their id and waveform rows (peaks text, file name), in track
// and mix order; `with_waveform` then reads the file and parses the peaks.
std::expected<std::vector<StoredBounce>, std::string> load_release_waveforms(sqlite::Connection& connection,
                                                                             const std::string& project_id);
OrganizerBounce with_waveform(StoredBounce bounce, const std::filesystem::path& assets_dir);

// Rows and files in one go, on one connection.
std::expected<std::vector<OrganizerProject>, std::string> list_projects(sqlite::Connection& connection,
                                                                        const std::filesystem::path& assets_dir);

// Through the storage handle: open a connection and find the assets folder, then save or read
// the rows. The caller holds the storage lock.
std::expected<void, std::string> save_staged_import(const StorageState& storage, const OrganizerProject& project);

struct ReleaseRows {
  std::vector<StoredRelease> releases;
  std::filesystem::path assets_dir;  // where `attach_asset_files` finds their files
};
std::expected<ReleaseRows, std::string> list_organizer_projects(const StorageState& storage);

struct WaveformRows {
  std::vector<StoredBounce> mixes;
  std::filesystem::path assets_dir;  // where `with_waveform` finds their files
};
std::expected<WaveformRows, std::string> list_release_waveforms(const StorageState& storage,
                                                                const std::string& project_id);

}  // namespace tavrin::releases
