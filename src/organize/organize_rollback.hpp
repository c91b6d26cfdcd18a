// Roll-back: the one routine that puts a stretch of journal lines back, last line first,
// looking at the disk before every step, so that running it again changes nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "organize/organize_journal.hpp"

namespace tavrin::organize_execute {

class HistoryHook;

// One project as the journal shows it: lines [start, end) from its "projectStarted" line.
struct ProjectSpan {
  std::string name;
  uint64_t index = 0;
  size_t start = 0;
  size_t end = 0;
  bool done = false;
  bool rolled_back = false;
  bool undone = false;
  bool operator==(const ProjectSpan&) const = default;
};

// True when the journal holds a line of that kind.
template <class Line>
bool has_line(std::span<const Entry> entries) {
  for (const auto& e : entries)
    if (std::holds_alternative<Line>(e)) return true;
  return false;
}

// The journal cut into projects, in the order they started.
std::vector<ProjectSpan> project_spans(std::span<const Entry> entries);

// Puts back what the lines did. Returns what could not be put back; files put back under a new
// name beside their place are added to `restored_beside`. Never fails as a whole.
std::vector<std::string> roll_back(std::span<const Entry> entries, std::string_view run_id, HistoryHook* hook,
                                   std::vector<std::string>& restored_beside);

// Puts the file at `current` beside `original` under the first free "(restored)" name, moving or
// copying it; returns the new path as text.
std::expected<std::string, std::string> restore_beside(const std::filesystem::path& current,
                                                       const std::filesystem::path& original, bool move);

}  // namespace tavrin::organize_execute
