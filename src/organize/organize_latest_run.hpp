// The run the interface offers to undo: the newest recorded run, once it has ended and while
// some of its projects are still organized.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::organize_execute {

struct RunSummary {
  std::string run_id;
  std::string source;  // from "plan.json"; empty when it can't be read
  std::string destination;
  uint64_t organized = 0;  // projects done and not undone
  bool operator==(const RunSummary&) const = default;
};

// The plan's `source`, empty when the file or the key can't be read.
std::string stored_source(const std::filesystem::path& run_dir);

std::optional<RunSummary> latest_run(const std::filesystem::path& journal_root);

std::string run_summary_json(const std::optional<RunSummary>& summary);

}  // namespace tavrin::organize_execute
