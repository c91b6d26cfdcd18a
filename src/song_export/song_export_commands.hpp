// The two song-export commands: `preview_song_export` plans an export and shows what it would
// hold; `export_song` plans it again, rewrites the sets to point into the zip, writes and checks
// the zip and only then moves it onto the chosen file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "song_export/plan.hpp"

namespace tavrin::commands {
class Dispatcher;
}

namespace tavrin::song_export {

inline constexpr const char* READ_CODE = "SONG_EXPORT_READ";
inline constexpr const char* READ_ACTION = "Reading the set to export";
inline constexpr const char* WRITE_CODE = "SONG_EXPORT_WRITE";
inline constexpr const char* WRITE_ACTION = "Exporting the song";

struct ExportResult {
  std::string zip_path;
  uint64_t set_count = 0;
  uint64_t file_count = 0;
  uint64_t total_bytes = 0;
};

// The set the control surface reports open, read after planning.
using OpenSetReader = std::function<std::optional<std::string>()>;

// The plan's preview with `openInLive` filled from the set open in Live; coded failure texts.
std::expected<ExportPreview, std::string> preview(const std::vector<std::string>& als_paths,
                                                  const OpenSetReader& read_open_set);

// The whole export; coded failure texts.
std::expected<ExportResult, std::string> export_song(const std::vector<std::string>& als_paths,
                                                     const std::string& output_path, bool allow_missing);

// preview_song_export and export_song
void register_song_export_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::song_export
