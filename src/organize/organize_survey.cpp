/*
 * Looks over a folder before anything is planned: which sets become songs, what files they use,
 * and which files are also used by sets outside the plan. survey_folder settles the destination,
 * reads the folder's own sets, filters the songs down to readable sets, then walks the subfolders
 * for other sets. What those others use ends up in used_elsewhere, and moves are allowed only if
 * that picture is complete and no set had a problem. plan_organize_into hands the finished survey
 * to assemble_plan.
 */
#include "organize/organize_survey.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "core/unicode_text.hpp"
#include "organize/organize_assembly.hpp"

namespace tavrin::organize_projects {
namespace fs = std::filesystem;
using organize_plan::PlanProblem;
namespace {

// The error_code form makes a missing or unreadable path count as "not a folder" instead of
// throwing.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

fs::path folder_of(const fs::path& set, const fs::path& source) {
  return set.has_parent_path() ? set.parent_path() : source;
}

std::string inside_project_text(const fs::path& project) {
  return "\u201C" + file_name_of(project) +
         "\u201D is an Ableton project. Pick a folder that isn't inside one, so each song gets a project of its own.";
}

// With nothing chosen, new projects go into the source itself, or beside it when the source is a
// Live project: "/Music/Dusk Project" gives "/Music". A chosen folder must exist, and neither it
// nor a folder above it may be a Live project.
std::expected<fs::path, std::string> choose_destination(const fs::path& source,
                                                        const std::optional<fs::path>& chosen) {
  if (!chosen) {
    if (is_live_project(source) && source.has_parent_path() && !source.parent_path().empty() &&
        source.parent_path() != source)
      return source.parent_path();
    return source;
  }
  fs::path destination = normalize(*chosen);
  if (!is_folder(destination)) return std::unexpected(std::string(DESTINATION_MISSING));
  for (fs::path dir = destination;;) {
    if (is_live_project(dir)) return std::unexpected(inside_project_text(dir));
    // The root is its own parent, so without this check the climb would never end.
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return destination;
}

// References are resolved against the folder of the set that holds them, so the caller must pass
// that folder. Those that resolve to no file are skipped.
void add_resolved(const std::vector<RawRef>& refs, const fs::path& set_folder, std::unordered_set<std::string>& keys) {
  for (const auto& ref : refs)
    if (auto file = resolve(ref, set_folder)) keys.insert(path_key(*file));
}

// The sets that group_sets left out: a main set replaced by another whose name differs only in
// letter case.
std::unordered_set<std::string> ungrouped(const std::vector<fs::path>& sets, const std::vector<SetGroup>& groups) {
  std::unordered_set<std::string> grouped;
  for (const auto& group : groups) {
    grouped.insert(path_key(group.main));
    for (const auto& backup : group.backups) grouped.insert(path_key(backup));
  }
  std::unordered_set<std::string> left_out;
  for (const auto& set : sets)
    if (!grouped.contains(path_key(set))) left_out.insert(path_key(set));
  return left_out;
}

// The sets below the folder (not its own), down to MAX_SCAN_DEPTH levels and MAX_SCANNED_SETS
// sets; false when the walk had to stop short.
bool collect_other_sets(const fs::path& source, const std::vector<SongGroup>& planned, std::vector<fs::path>& other) {
  // Folder names the planned songs will use, in lower case: a song "Dusk" reserves "dusk project",
  // so an existing "DUSK Project" is skipped too. This applies only directly below the source;
  // deeper down the same name is scanned.
  std::unordered_set<std::string> reserved;
  for (const auto& song : planned) reserved.insert(unicode_text::to_lower(song.name + " Project"));
  bool complete = true;
  std::vector<std::pair<fs::path, size_t>> stack{{source, 0}};
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code type_ec;
      // Linked folders are not followed, since a link back up the tree would lead the walk round
      // in circles.
      if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
      const fs::path& entry = it->path();
      if (depth == 0) {
        if (reserved.contains(unicode_text::to_lower(file_name_of(entry)))) continue;
      } else if (depth + 1 > MAX_SCAN_DEPTH) {
        complete = false;
        continue;
      }
      auto sets = top_level_sets(entry);
      std::move(sets.begin(), sets.end(), std::back_inserter(other));
      // Checked after a whole folder's sets are added, so the list can end up longer than the
      // limit.
      if (other.size() > MAX_SCANNED_SETS) return false;
      stack.emplace_back(entry, depth + 1);
    }
  }
  return complete;
}

}  // namespace

// Null means the set's references were not kept: it couldn't be read, has the old layout or was
// left out of the groups. The key is the path as spelled, not path_key, so look sets up by the
// path they were listed with.
const std::vector<RawRef>* Survey::refs_of(const fs::path& set) const {
  auto found = refs.find(set.native());
  return found == refs.end() ? nullptr : &found->second;
}

bool is_old_layout(const RawRef& ref) { return ref.legacy && !ref.in_default_preset; }

// Result i belongs to set i, whichever thread read it; callers pair the two lists by index.
std::vector<RefsOrError> read_all(const std::vector<fs::path>& sets) {
  std::vector<RefsOrError> results(sets.size());
  if (sets.empty()) return results;
  size_t workers = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, and the division below needs at
  // least one worker.
  workers = workers == 0 ? FALLBACK_READ_THREADS : std::min(workers, MAX_READ_THREADS);
  // Rounded up so that no set is left over: 10 sets for 4 workers give chunks of 3, 3, 3 and 1.
  size_t chunk = std::max<size_t>(1, (sets.size() + workers - 1) / workers);
  {
    // Each thread writes only its own stretch of results, so no lock is needed. The jthreads join
    // at the end of this block, which must come before results is returned.
    std::vector<std::jthread> threads;
    for (size_t start = 0; start < sets.size(); start += chunk) {
      size_t stop = std::min(sets.size(), start + chunk);
      threads.emplace_back([&, start, stop] {
        for (size_t i = start; i < stop; ++i) results[i] = read_refs_from_file(sets[i]);
      });
    }
  }
  return results;
}

std::expected<Survey, std::string> survey_folder(const fs::path& folder, const std::optional<std::vector<SongChoice>>& songs,
                                                 const std::optional<fs::path>& destination) {
  Survey survey;
  survey.source = normalize(folder);
  if (!is_folder(survey.source)) return std::unexpected(std::string(NOT_A_FOLDER));
  auto chosen = choose_destination(survey.source, destination);
  if (!chosen) return std::unexpected(chosen.error());
  survey.destination = std::move(*chosen);

  const auto sets = top_level_sets(survey.source);
  const auto groups = group_sets(sets);
  const auto left_out = ungrouped(sets, groups);
  auto results = read_all(sets);
  std::vector<std::pair<fs::path, std::vector<RawRef>>> left_out_refs;
  // A set gets at most one problem, the first that fits, and only a set without one enters
  // survey.refs. The later steps rely on that to tell which sets can be planned.
  for (size_t i = 0; i < sets.size(); ++i) {
    const std::string text = path_string(sets[i]);
    auto& result = results[i];
    if (!result) {
      survey.problems.push_back(PlanProblem{text, std::move(result.error())});
    } else if (std::any_of(result->begin(), result->end(), is_old_layout)) {
      survey.problems.push_back(PlanProblem{text, organize_plan::LEGACY_SET_REASON});
    } else if (left_out.contains(path_key(sets[i]))) {
      // Left where it is, but whatever it uses must stay usable from there.
      survey.problems.push_back(PlanProblem{text, CASE_TWIN_REASON});
      left_out_refs.emplace_back(sets[i], std::move(*result));
    } else {
      survey.refs.emplace(sets[i].native(), std::move(*result));
    }
  }

  std::vector<SongGroup> chosen_songs = songs ? songs_from_choices(*songs, groups) : suggest_songs(groups);
  // Collected before the next loop, which moves the groups out of chosen_songs and would leave no
  // paths to read.
  std::unordered_set<std::string> placed;
  for (const auto& song : chosen_songs)
    for (const auto& group : song.sets) placed.insert(path_key(group.main));
  for (auto& song : chosen_songs) {
    std::vector<SetGroup> kept;
    for (auto& group : song.sets) {
      // Without a usable main set the whole group goes, backups included; an unusable backup is
      // dropped alone. A song left with no group isn't planned.
      if (!survey.refs_of(group.main)) continue;
      std::erase_if(group.backups, [&](const fs::path& backup) { return !survey.refs_of(backup); });
      kept.push_back(std::move(group));
    }
    if (kept.empty()) continue;
    song.sets = std::move(kept);
    survey.planned.push_back(std::move(song));
  }

  std::vector<fs::path> other;
  // Needs the final planned list, because the names of those songs decide which folders the walk
  // skips.
  bool complete = collect_other_sets(survey.source, survey.planned, other);
  auto other_results = read_all(other);
  for (size_t i = 0; i < other.size(); ++i) {
    if (!other_results[i]) {
      // What an unreadable set uses is unknown, so a file it needs could be moved away from it;
      // this rules out moves for the whole plan.
      complete = false;
      continue;
    }
    if (std::any_of(other_results[i]->begin(), other_results[i]->end(), is_old_layout)) complete = false;
    add_resolved(*other_results[i], folder_of(other[i], survey.source), survey.used_elsewhere);
  }
  survey.moves_allowed = complete && survey.problems.empty();

  // Sets of this folder that no chosen song took in are not planned, so the files they and their
  // backups use are recorded as needed elsewhere.
  for (const auto& group : groups) {
    if (placed.contains(path_key(group.main))) continue;
    if (auto refs = survey.refs_of(group.main)) add_resolved(*refs, folder_of(group.main, survey.source), survey.used_elsewhere);
    for (const auto& backup : group.backups)
      if (auto refs = survey.refs_of(backup)) add_resolved(*refs, folder_of(backup, survey.source), survey.used_elsewhere);
  }
  for (const auto& [set, refs] : left_out_refs) add_resolved(refs, folder_of(set, survey.source), survey.used_elsewhere);
  return survey;
}

std::expected<organize_plan::OrganizePlan, std::string> plan_organize_into(
    const fs::path& folder, const std::optional<std::vector<SongChoice>>& songs, const std::optional<fs::path>& destination) {
  auto survey = survey_folder(folder, songs, destination);
  if (!survey) return std::unexpected(survey.error());
  return assemble_plan(*survey);
}

}  // namespace tavrin::organize_projects
