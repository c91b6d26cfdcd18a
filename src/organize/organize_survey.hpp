// The organize planner's entry point and its survey of the folder: checking the inputs, choosing
// the destination, reading every set of the folder, deciding which songs are planned, and finding
// the files that other sets below the folder still use. Only reads the disk.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "organize/organize_plan.hpp"
#include "organize/song_suggestions.hpp"
#include "sets/file_references.hpp"

namespace tavrin::organize_projects {

inline constexpr const char* DESTINATION_MISSING =
    "Tavrin can't find the folder you picked for the new projects. Pick another one.";
inline constexpr const char* CASE_TWIN_REASON =
    "Another set in this folder has the same name in different letter case, so Tavrin left this one where it "
    "is. Rename one of them, then organize again.";
inline constexpr size_t MAX_READ_THREADS = 8;
inline constexpr size_t FALLBACK_READ_THREADS = 4;
inline constexpr size_t MAX_SCAN_DEPTH = 12;
inline constexpr size_t MAX_SCANNED_SETS = 2000;

using RefsOrError = std::expected<std::vector<RawRef>, std::string>;

// What the survey hands to the assembly.
struct Survey {
  std::filesystem::path source;
  std::filesystem::path destination;
  std::vector<organize_plan::PlanProblem> problems;
  std::unordered_map<std::string, std::vector<RawRef>> refs;  // by set path, usable sets only
  std::vector<SongGroup> planned;
  std::unordered_set<std::string> used_elsewhere;  // path keys of files other sets use
  bool moves_allowed = true;

  const std::vector<RawRef>* refs_of(const std::filesystem::path& set) const;
};

// The references of each set, in input order, read on at most MAX_READ_THREADS threads.
std::vector<RefsOrError> read_all(const std::vector<std::filesystem::path>& sets);

// A reference as Live 10 and older wrote it (outside a default-preset reference).
bool is_old_layout(const RawRef& ref);

// The survey; fails only on the inputs (the folder, the chosen destination).
std::expected<Survey, std::string> survey_folder(const std::filesystem::path& folder,
                                                 const std::optional<std::vector<SongChoice>>& songs,
                                                 const std::optional<std::filesystem::path>& destination);

// The plan for turning the folder's loose sets into one project folder per song. `songs` absent
// plans the suggested songs; an empty list plans none. `destination` absent is derived.
std::expected<organize_plan::OrganizePlan, std::string> plan_organize_into(
    const std::filesystem::path& folder, const std::optional<std::vector<SongChoice>>& songs,
    const std::optional<std::filesystem::path>& destination);

}  // namespace tavrin::organize_projects
