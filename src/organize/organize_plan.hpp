// The organize plan: song by song, the project folder to create, where each set and each file
// it uses goes (moved or copied), the originals to delete afterwards, the sets left out and why,
// and totals for the review screen. Plain data; its JSON keys follow the field order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::organize_plan {

enum class FileAction { Move, Copy };

struct SetOp {
  std::string from;
  std::string to;
  bool is_backup = false;
  std::vector<std::string> missing;  // references that point at no existing file
};

struct FileOp {
  std::string from;
  std::string to;
  FileAction action = FileAction::Move;
  uint64_t bytes = 0;
};

struct PlannedProject {
  std::string name;
  std::string folder;
  std::vector<SetOp> sets;
  std::vector<FileOp> files;
};

struct PlanProblem {
  std::string path;
  std::string reason;
};

struct PlanTotals {
  uint64_t projects = 0;
  uint64_t sets = 0;
  uint64_t backups = 0;
  uint64_t files_moved = 0;
  uint64_t files_copied = 0;
  uint64_t bytes_moved = 0;
  uint64_t bytes_copied = 0;
  uint64_t sets_with_missing = 0;
  uint64_t missing_references = 0;
  uint64_t bytes_sets = 0;
};

struct OrganizePlan {
  std::string source;
  std::string destination;
  bool source_is_loose = false;
  std::vector<PlannedProject> projects;
  std::vector<std::string> delete_after;
  std::vector<PlanProblem> problems;
  std::optional<std::string> copy_only_reason;
  bool moves_need_space = true;
  PlanTotals totals;
};

inline constexpr const char* COPY_ONLY_REASON =
    "Some sets in this folder couldn't be fully read, so Tavrin can't be sure which samples they use. "
    "To keep them working, every file is copied and nothing is moved or deleted.";
inline constexpr const char* LEGACY_SET_REASON =
    "Saved in Live 10 or older, which Tavrin can't read safely. Open it in Live, save it once, then organize it.";

const char* action_text(FileAction action);

// The plan as an ordered JSON object (every key present; null only for no copy-only reason).
nlohmann::ordered_json plan_to_json(const OrganizePlan& plan);
// Compact form (the plan in a command reply).
std::string plan_compact_text(const OrganizePlan& plan);
// Pretty form with two-space indentation (the run folder's "plan.json").
std::string plan_file_text(const OrganizePlan& plan);

}  // namespace tavrin::organize_plan
