// Carrying out a reviewed organize plan: checked against the disk first, then project by project,
// each all or nothing, every change journaled before it is made, a failed project rolled back.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/disk_space.hpp"
#include "organize/organize_plan.hpp"

namespace tavrin::organize_execute {

class HistoryHook;

struct ProjectFailure {
  std::string name;
  std::string reason;
  bool operator==(const ProjectFailure&) const = default;
};

struct RunReport {
  std::string run_id;
  std::string destination;
  std::vector<std::string> organized;
  std::vector<ProjectFailure> failed;
  bool cancelled = false;
  std::vector<std::string> kept_in_place;
  std::optional<std::string> copy;
  std::vector<std::string> unrestored;
  std::vector<std::string> restored_beside;
  std::optional<std::string> journal_problem;
};

// The payload of "organize-progress": projects before the one now starting, of how many.
struct Progress {
  uint64_t done = 0;
  uint64_t total = 0;
  std::string project;  // empty in the run's last event
  bool operator==(const Progress&) const = default;
};

using disk_space::FreeSpace;
using disk_space::free_bytes;
using disk_space::human_bytes;

struct ExecuteInputs {
  const organize_plan::OrganizePlan& plan;
  std::filesystem::path journal_dir;
  const std::atomic<bool>& cancel;
  std::optional<std::string> open_set;
  HistoryHook* history = nullptr;
  bool keep_copy = false;
  std::function<void(const Progress&)> progress = [](const Progress&) {};
  FreeSpace free_space = free_bytes;
};

// The run's report, or the text of a refusal or of a start that failed.
std::expected<RunReport, std::string> execute(const ExecuteInputs& inputs);

// JSON texts for replies and events (keys in the documented order).
std::string run_report_json(const RunReport& report);
std::string progress_json(const Progress& progress);
// [{"name", "reason"}, …]
nlohmann::ordered_json failures_json(const std::vector<ProjectFailure>& failures);

}  // namespace tavrin::organize_execute
