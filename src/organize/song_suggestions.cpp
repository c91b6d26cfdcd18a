/*
 * Builds songs from set groups, either by suggestion or from confirmed choices. `suggest_songs`
 * gathers groups by song key, folds some of those buckets into others, and lets `song_of` name and
 * order each result. `songs_from_choices` instead finds groups by the path of their main set.
 * `split_candidate` relies on the same grouping to classify a folder. No state is kept between
 * calls.
 */
#include "organize/song_suggestions.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/unicode_text.hpp"
#include "sets/file_references.hpp"

namespace tavrin::organize_projects {
namespace fs = std::filesystem;
namespace {

// Counts UTF-8 characters by skipping continuation bytes, so the two bytes of `é` count as one and
// accented names aren't judged longer than they look.
size_t scalar_count(std::string_view text) {
  return static_cast<size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The song of a merged bucket: groups in name order, named after the shortest group name.
SongGroup song_of(std::vector<SetGroup> groups) {
  std::stable_sort(groups.begin(), groups.end(), [](const SetGroup& a, const SetGroup& b) { return name_less(a.name, b.name); });
  // Needs at least one group, which holds because a bucket is only made when a group is about to
  // go in.
  const SetGroup* chosen = &groups.front();
  for (const auto& group : groups) {
    size_t length = scalar_count(group.name);
    size_t best = scalar_count(chosen->name);
    if (length < best || (length == best && name_less(group.name, chosen->name))) chosen = &group;
  }
  // Copied before `groups` is moved away, since `chosen` points into it.
  std::string name = chosen->name;
  return SongGroup{std::move(name), std::move(groups)};
}

}  // namespace

std::vector<SongGroup> suggest_songs(std::vector<SetGroup> groups) {
  struct Bucket {
    std::string key;
    std::vector<SetGroup> groups;
  };
  std::vector<Bucket> buckets;
  std::unordered_map<std::string, size_t> bucket_of;
  for (auto& group : groups) {
    std::string key = song_key(group.name);
    // The stored number is the position the new bucket is about to take, so the push must follow
    // whenever `added` is true.
    auto [found, added] = bucket_of.try_emplace(key, buckets.size());
    if (added) buckets.push_back({std::move(key), {}});
    buckets[found->second].groups.push_back(std::move(group));
  }
  std::vector<Bucket> merged;
  std::unordered_map<std::string, size_t> merged_of;
  for (auto& bucket : buckets) {
    std::string target = bucket.key;
    // Given buckets `rain` and `rain - mix`, the second joins the first if `song_key` leaves
    // `rain` unchanged; without a `rain` bucket it stays a song of its own. Only the first dash
    // counts: `a - b - c` looks for `a`, not `a - b`. All buckets exist by now, so input order
    // doesn't affect the match.
    if (size_t dash = bucket.key.find(" - "); dash != std::string::npos) {
      std::string candidate = song_key(std::string_view(bucket.key).substr(0, dash));
      if (candidate != bucket.key && bucket_of.contains(candidate)) target = std::move(candidate);
    }
    auto [found, added] = merged_of.try_emplace(target, merged.size());
    if (added) merged.push_back({target, {}});
    auto& into = merged[found->second].groups;
    std::move(bucket.groups.begin(), bucket.groups.end(), std::back_inserter(into));
  }
  std::vector<SongGroup> songs;
  songs.reserve(merged.size());
  for (auto& entry : merged) songs.push_back(song_of(std::move(entry.groups)));
  std::stable_sort(songs.begin(), songs.end(), [](const SongGroup& a, const SongGroup& b) { return name_less(a.name, b.name); });
  return songs;
}

std::expected<std::vector<SongGroup>, std::string> list_song_suggestions(const fs::path& folder) {
  fs::path normalized = normalize(folder);
  if (!is_folder(normalized)) return std::unexpected(std::string(NOT_A_FOLDER));
  return suggest_songs(group_sets(top_level_sets(normalized)));
}

std::vector<SongGroup> songs_from_choices(const std::vector<SongChoice>& choices, const std::vector<SetGroup>& groups) {
  std::unordered_map<std::string, const SetGroup*> by_main;
  // The map points into `groups`, and the first group wins if two share a key.
  for (const auto& group : groups) by_main.emplace(path_key(group.main), &group);
  std::unordered_set<std::string> seen;
  std::vector<SongGroup> songs;
  for (const auto& choice : choices) {
    SongGroup song{clean_song_name(choice.name), {}};
    for (const auto& path : choice.sets) {
      std::string key = path_key(normalize(fs::path(path)));
      if (!seen.insert(key).second) continue;
      if (auto group = by_main.find(key); group != by_main.end()) song.sets.push_back(*group->second);
    }
    if (!song.sets.empty() && !song.name.empty()) songs.push_back(std::move(song));
  }
  return songs;
}

SplitCandidate split_candidate(const fs::path& folder) {
  fs::path normalized = normalize(folder);
  if (!is_folder(normalized)) return SplitCandidate::Neither;
  auto sets = top_level_sets(normalized);
  auto groups = group_sets(sets);
  // Loose sets are counted by group, a Live project by song. Groups `rain` and `rain - mix` that
  // merge into one song make a plain folder `LooseSets` but a Live project `Neither`. A folder
  // without sets falls through to the next check.
  if (!is_live_project(normalized) && !sets.empty())
    return groups.size() >= 2 ? SplitCandidate::LooseSets : SplitCandidate::Neither;
  if (groups.size() < 2) return SplitCandidate::Neither;
  return suggest_songs(std::move(groups)).size() >= 2 ? SplitCandidate::LiveProjectSongs : SplitCandidate::Neither;
}

void to_json(nlohmann::ordered_json& out, const SongGroup& song) {
  out = nlohmann::ordered_json::object();
  out["name"] = song.name;
  auto& sets = out["sets"] = nlohmann::ordered_json::array();
  for (const auto& group : song.sets) {
    nlohmann::ordered_json item;
    to_json(item, group);
    sets.push_back(std::move(item));
  }
}

}  // namespace tavrin::organize_projects
