// Runs a crash, a quit or a power cut left without "runEnded": listed with how far they got, and
// recovered by putting the half-done project and an unfinished kept copy back.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::organize_execute {

class HistoryHook;

inline constexpr const char* STOPPED_PARTWAY = "Tavrin stopped partway through this project.";

struct InterruptedRun {
  std::string run_id;
  std::string destination;
  uint64_t finished_projects = 0;
  std::optional<std::string> half_done;
  bool operator==(const InterruptedRun&) const = default;
};

// Sorted by run id as text.
std::vector<InterruptedRun> interrupted_runs(const std::filesystem::path& journal_root);

// What could not be put back, then a note per file put back under a new name.
std::expected<std::vector<std::string>, std::string> recover_run(const std::filesystem::path& journal_root,
                                                                 std::string_view run_id, HistoryHook* history);

std::string interrupted_runs_json(const std::vector<InterruptedRun>& runs);

}  // namespace tavrin::organize_execute
