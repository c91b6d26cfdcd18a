// Looking through an export's base folder once: the project's other sets offered as choices,
// what stays out of the zip, and the rules by which a path below the base folder becomes a path
// inside the zip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::song_export {

inline constexpr size_t MAX_LISTED_ENTRIES = 5000;
inline constexpr size_t PROJECT_DEPTH_LIMIT = 6;
inline constexpr const char* PROJECT_INFO_FOLDER = "Ableton Project Info";
inline constexpr const char* BACKUP_FOLDER = "Backup";
inline constexpr const char* FALLBACK_SET_NAME = "Set.als";
inline constexpr const char* HIDDEN_FOLDER_REASON =
    "It is inside a hidden folder and may be private. Copy it into the project if the set needs it.";
inline constexpr const char* NOT_USABLE_REASON =
    "It is not audio, MIDI, a Live device, preset or clip, or a Max device, so a set cannot use it.";

using KeySet = std::unordered_set<std::string>;

struct Listing {
  std::vector<std::filesystem::path> files;  // every entry that is not a folder, in the order met
  uint64_t backups = 0;                      // set files directly inside folders named Backup
  bool truncated = false;                    // stopped at MAX_LISTED_ENTRIES
};

struct SetChoice {
  std::string path;
  std::string name;
  std::optional<uint64_t> saved_at_ms;
  bool newest = false;
  bool chosen = false;
};

// A file a set names from outside the export's folder that is not packed, and why.
struct OutsideFile {
  std::string path;
  std::string reason;
};

struct StaysOut {
  std::vector<std::string> other_sets;
  std::vector<std::string> unused_audio;
  std::vector<OutsideFile> outside_files;  // by path
  uint64_t backups = 0;
  bool truncated = false;
};

// Never fails: folders and entries that cannot be read are left out.
Listing list_folder(const std::filesystem::path& base, size_t depth_limit);

// "sample", "device" or "other" by the name's extension.
std::string file_kind(std::string_view name);

// Why a file from outside the export's folder stays out of the zip (a set shared with others
// must not carry the producer's private files), or nothing when a set can use it: audio, MIDI,
// Live's own device, preset, clip and groove formats, Max devices, not inside a hidden folder.
std::optional<std::string> outside_file_refusal(const std::filesystem::path& path);

std::vector<SetChoice> choices(const std::vector<std::filesystem::path>& files, const std::filesystem::path& base,
                               const KeySet& chosen_keys);

StaysOut stays_out(const Listing& listing, const std::filesystem::path& base, const KeySet& chosen_keys,
                   const KeySet& used_keys);

// Stable sort by full Unicode lower-cased form, byte by byte.
void sorted(std::vector<std::string>& texts);

// The relative path's plain names joined with "/", or nothing (a root, ".", "..", a name that is
// not UTF-8, or no name at all). A backslash inside a name becomes "_": zip paths separate with "/"
// only, and many unzippers would read "\" as a folder step.
std::optional<std::string> relative_zip_path(const std::filesystem::path& relative);

// The zip path of `path` below `base` (component-wise), or nothing when it does not lie below it.
std::optional<std::string> zip_path_below(const std::filesystem::path& path, const std::filesystem::path& base);

// The zip path below the base folder, else the file name, else "Set.als".
std::string relative_name(const std::filesystem::path& path, const std::filesystem::path& base);

// The path's file name when it has one that is valid UTF-8.
std::optional<std::string> utf8_file_name(const std::filesystem::path& path);

// Text comparison that folds only A to Z.
bool equals_ascii_ci(std::string_view a, std::string_view b);
bool has_als_extension(const std::filesystem::path& path);

// The key a listed path is compared by: path_key of its normalized form.
std::string normalized_key(const std::filesystem::path& path);

void to_json(nlohmann::ordered_json& out, const SetChoice& choice);
void to_json(nlohmann::ordered_json& out, const StaysOut& stays_out);

}  // namespace tavrin::song_export
