/*
 * Finds folders holding Live projects that the library does not have yet and ranks them. Captured
 * set paths are reduced to the folder around their projects and counted, and the usual places are
 * queued behind them. The suggest function walks that one list, scans the folders that exist and
 * keeps those with something new, then sorts and cuts the result for to_json_text. Library
 * projects, candidates and discovered projects are all compared by storage::project_folder_key,
 * not by path text.
 */
#include "library/folder_suggest.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "library/project_folders.hpp"
#include "sets/set_listing.hpp"
#include "store/project_keys.hpp"

namespace tavrin::library::folder_suggest {
namespace fs = std::filesystem;

namespace {

// Counts distinct folder keys, including folders that turn out to be missing or hold nothing new,
// so it bounds the scans of one call.
constexpr size_t MOST_FOLDERS_EXAMINED = 12;
constexpr size_t MOST_SUGGESTIONS = 3;

struct Candidate {
  fs::path path;
  SuggestionSource source;
};

// The parent of a path, none at the top.
std::optional<fs::path> parent_of(const fs::path& path) {
  // The parent of a root is the root itself, and a bare relative name has an empty parent; both
  // mean there is nothing above.
  fs::path parent = path.parent_path();
  if (parent.empty() || parent == path) return std::nullopt;
  return parent;
}

std::string lower_name(const fs::path& path) { return unicode_text::to_lower(utf8::path_text(path.filename())); }

// The folder a captured set counts for: its own folder, past a Backup folder and past a Live
// project folder (" Project"), so that the folder holding the projects is the one suggested.
std::optional<fs::path> folder_counted_for(std::string_view set_path) {
  // A trailing separator leaves filename() empty, so the loop steps up to the last real name:
  // "/m/Song.als/" becomes "/m/Song.als" before the extension check.
  fs::path set(std::string(unicode_text::trim(set_path)));
  while (set.has_relative_path() && set.filename().empty()) set = set.parent_path();
  if (!set_listing::has_als_extension(set)) return std::nullopt;
  auto folder = parent_of(set);
  if (!folder) return std::nullopt;
  // For "/Music/Beat Project/Backup/Beat.als" this step moves from Backup to "Beat Project", and
  // the next one moves on to "/Music".
  if (lower_name(*folder) == "backup") {
    folder = parent_of(*folder);
    if (!folder) return std::nullopt;
  }
  std::string name = lower_name(*folder);
  // The leading space is part of the test: "Beat Project" is passed over, while a folder named
  // just "Project" is kept.
  if (name.size() >= 8 && name.ends_with(" project")) folder = parent_of(*folder);
  return folder;
}

// Folders where the producer worked, most sets first; ties keep the order first met.
std::vector<fs::path> captured_folders(const std::vector<std::string>& set_paths) {
  struct Counted {
    fs::path path;
    std::string key;
    size_t sets = 0;
  };
  std::vector<Counted> folders;
  for (const auto& set_path : set_paths) {
    auto folder = folder_counted_for(set_path);
    if (!folder) continue;
    auto key = storage::project_folder_key(utf8::path_text(*folder));
    if (!key) continue;
    auto same = std::find_if(folders.begin(), folders.end(), [&](const Counted& c) { return c.key == *key; });
    // The first spelling met is the path kept; later sets with the same key only raise its count.
    if (same == folders.end()) folders.push_back({*folder, *key, 1});
    else ++same->sets;
  }
  std::stable_sort(folders.begin(), folders.end(), [](const Counted& a, const Counted& b) { return a.sets > b.sets; });
  std::vector<fs::path> paths;
  for (auto& folder : folders) paths.push_back(std::move(folder.path));
  return paths;
}

}  // namespace

std::vector<fs::path> usual_locations(const std::optional<fs::path>& documents, const std::optional<fs::path>& music,
                                      const std::optional<fs::path>& home) {
  std::optional<fs::path> d = documents;
  std::optional<fs::path> m = music;
  if (!d && home) d = *home / "Documents";
  if (!m && home) m = *home / "Music";
  std::vector<fs::path> places;
  // With one base known, this block takes it and the next is skipped, so the same pair is not
  // added twice. With both, Documents leads and the plain folders follow all the Ableton ones.
  if (const auto& base = d ? d : m) {
    places.push_back(*base / "Ableton" / "Projects");
    places.push_back(*base / "Ableton");
  }
  if (d && m) {
    places.push_back(*m / "Ableton" / "Projects");
    places.push_back(*m / "Ableton");
  }
  if (d) places.push_back(*d);
  if (m) places.push_back(*m);
  if (home) places.push_back(*home / "Desktop");
  return places;
}

std::vector<FolderSuggestion> suggest(const std::vector<std::string>& captured_set_paths,
                                      const std::vector<fs::path>& usual_places,
                                      const std::vector<std::string>& project_paths) {
  std::set<std::string> known;
  for (const auto& path : project_paths)
    if (auto key = storage::project_folder_key(path)) known.insert(std::move(*key));

  // Captured folders go in first, so a folder that is also a usual place keeps the Captured source
  // when the second entry is dropped as seen.
  std::vector<Candidate> candidates;
  for (auto& folder : captured_folders(captured_set_paths))
    candidates.push_back({std::move(folder), SuggestionSource::Captured});
  for (const auto& place : usual_places) candidates.push_back({place, SuggestionSource::Usual});

  std::vector<FolderSuggestion> suggestions;
  std::set<std::string> seen;
  for (const auto& candidate : candidates) {
    const std::string text = utf8::path_text(candidate.path);
    auto key = storage::project_folder_key(text);
    // Repeated and keyless folders are skipped without using up the limit; the thirteenth distinct
    // key ends the walk.
    if (!key || !seen.insert(*key).second) continue;
    if (seen.size() > MOST_FOLDERS_EXAMINED) break;
    std::error_code ec;
    if (!fs::is_directory(candidate.path, ec)) continue;
    auto discovered = discover_ableton_projects(text);
    if (!discovered) continue;
    uint64_t new_songs = 0;
    for (const auto& project : *discovered) {
      auto project_key = storage::project_folder_key(project.path);
      // A discovered project without a key cannot be matched to the library and counts as new.
      if (!project_key || !known.contains(*project_key)) ++new_songs;
    }
    if (new_songs == 0) continue;
    std::string name = utf8::path_text(candidate.path.filename());
    // A path ending in a separator has no filename, so "/home/Music/" is trimmed to give "Music";
    // a bare root still has none and shows its whole path.
    if (name.empty()) {
      fs::path trimmed = candidate.path;
      while (trimmed.has_relative_path() && trimmed.filename().empty()) trimmed = trimmed.parent_path();
      name = utf8::path_text(trimmed.filename());
    }
    suggestions.push_back({text, name.empty() ? text : name, new_songs, candidate.source});
  }
  // Source outranks count: a captured folder with 1 new song stays ahead of a usual place with 40.
  // The cut comes after the sort, so it drops the lowest ranked.
  std::stable_sort(suggestions.begin(), suggestions.end(), [](const FolderSuggestion& a, const FolderSuggestion& b) {
    if (a.source != b.source) return a.source == SuggestionSource::Captured;
    return a.new_songs > b.new_songs;
  });
  if (suggestions.size() > MOST_SUGGESTIONS) suggestions.resize(MOST_SUGGESTIONS);
  return suggestions;
}

std::string to_json_text(const std::vector<FolderSuggestion>& suggestions) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& suggestion : suggestions)
    list.push_back({{"path", suggestion.path},
                    {"name", suggestion.name},
                    {"newSongs", suggestion.new_songs},
                    {"source", suggestion.source == SuggestionSource::Captured ? "captured" : "usual"}});
  return list.dump();
}

}  // namespace tavrin::library::folder_suggest
