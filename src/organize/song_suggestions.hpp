// Songs made of a folder's set groups: the songs the organizer suggests, the producer's confirmed
// choices turned back into songs, and the test whether a library folder is worth splitting.
// Reads names only; no set is opened.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "organize/organize_projects.hpp"

namespace tavrin::organize_projects {

inline constexpr const char* NOT_A_FOLDER = "That path is not a folder.";

struct SongGroup {
  std::string name;
  std::vector<SetGroup> sets;  // ordered by name

  bool operator==(const SongGroup&) const = default;
};

// One song as the producer confirmed it: its name and the main sets of its groups.
struct SongChoice {
  std::string name;
  std::vector<std::string> sets;
};

// Groups whose song keys meet (or whose key before " - " names another song) become one song,
// named after its shortest group name; songs come in name order.
std::vector<SongGroup> suggest_songs(std::vector<SetGroup> groups);
// The suggested songs of the sets directly inside the folder, or NOT_A_FOLDER.
std::expected<std::vector<SongGroup>, std::string> list_song_suggestions(const std::filesystem::path& folder);
// The producer's choices made of the folder's groups: the first choice naming a set wins it, a
// choice with no usable name or no set of the folder gives no song (its sets stay taken).
std::vector<SongGroup> songs_from_choices(const std::vector<SongChoice>& choices, const std::vector<SetGroup>& groups);

// Whether a library folder is worth organizing.
enum class SplitCandidate {
  LiveProjectSongs = 0,  // a Live project whose top-level sets form two or more songs
  LooseSets = 1,         // a plain folder whose top-level sets form two or more set groups
  Neither = 2,
};
SplitCandidate split_candidate(const std::filesystem::path& folder);

void to_json(nlohmann::ordered_json& out, const SongGroup& song);

}  // namespace tavrin::organize_projects
