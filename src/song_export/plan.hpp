// Planning a song export without writing anything: the chosen sets and their places in the zip,
// every file they play, the references nothing on disk answers, the plug-ins and racks they use,
// the project's other sets and what stays out.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "song_export/folder_listing.hpp"

namespace tavrin::als_sound {
struct ChainDevice;
}

namespace tavrin::song_export {

inline constexpr const char* IMPORTED_FOLDER = "Samples/Imported";
inline constexpr const char* PLUGINS_FILE = "Plugins.txt";
inline constexpr const char* FALLBACK_FILE_NAME = "file";
inline constexpr const char* DEFAULT_SAFE_NAME = "Song";

struct ExportFile {
  std::string name;
  std::string source;  // full path on disk, lossy UTF-8
  std::string zip_path;
  uint64_t size = 0;
  bool in_project = false;
  std::string kind;  // "sample", "device", "other"
};

struct MissingFile {
  std::string name;
  std::string written_path;
  std::vector<std::string> sets;
};

struct ExportPlugin {
  std::string name;
  std::string format;
  std::vector<std::string> tracks;
  std::vector<std::string> presets;
  std::vector<std::string> sets;
};

struct RackDevice {
  std::string name;
  std::string kind;
  bool operator==(const RackDevice&) const = default;
};

struct ExportRack {
  std::string name;
  std::vector<std::string> tracks;
  std::vector<RackDevice> devices;
  std::vector<std::string> sets;
};

struct ExportPreview {
  std::string project_name;
  std::vector<std::string> sets;
  std::vector<SetChoice> choices;
  std::vector<ExportFile> files;
  std::vector<MissingFile> missing;
  std::vector<ExportPlugin> plugins;
  std::vector<ExportRack> racks;
  StaysOut stays_out;
  uint64_t total_bytes = 0;
  std::optional<std::string> open_in_live;
};

// A set is read once for planning and again when it is packed: its text is never kept between,
// so the sets of an export are held one at a time, within the budget for reading sets.
struct PlannedSet {
  std::filesystem::path path;  // as the caller passed it
  std::string zip_path;
};

struct Plan {
  std::vector<PlannedSet> sets;
  ExportPreview preview;
};

// Only reads files; the first failure's text ends the plan.
std::expected<Plan, std::string> plan(const std::vector<std::filesystem::path>& set_paths);

// A text fit for a file name; "Song" when nothing is left.
std::string safe_name(std::string_view text);
void add_once(std::vector<std::string>& list, std::string_view text);
// Inside Live's own library: a "resources" or "app-resources" part followed by "core library".
bool in_core_library(const std::filesystem::path& path);

namespace add_racks {
// Every non-rack device of the branches, depth first, each name once; nested racks are opened.
void flatten(const std::vector<std::vector<als_sound::ChainDevice>>& branches, std::vector<RackDevice>& out);
}  // namespace add_racks

void to_json(nlohmann::ordered_json& out, const ExportPreview& preview);

}  // namespace tavrin::song_export
