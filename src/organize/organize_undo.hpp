// Undo of a finished run: every project still organized is put back, newest first, unless the
// producer changed it since; the kept copy goes once nothing of the run is left organized.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "organize/organize_executor.hpp"

namespace tavrin::organize_execute {

class HistoryHook;

// What undo reads of "plan.json"; every other key is ignored.
struct StoredProject {
  std::string name;
  std::string folder;  // empty when absent
};
struct StoredPlan {
  std::vector<StoredProject> projects;
};

struct UndoReport {
  std::vector<std::string> restored;
  std::vector<ProjectFailure> kept;
  std::vector<std::string> unrestored;
  std::vector<std::string> restored_beside;
};

std::expected<StoredPlan, std::string> read_plan(const std::filesystem::path& run_dir);

std::expected<UndoReport, std::string> undo_run(const std::filesystem::path& journal_root, std::string_view run_id,
                                                const std::optional<std::string>& open_set, HistoryHook* history);

std::string undo_report_json(const UndoReport& report);

}  // namespace tavrin::organize_execute
