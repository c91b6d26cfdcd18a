// The safety copy of the source folder made before a run touches anything: every planned set and
// every file the plan moves, with their folders, beside the source as "<name> (before organizing)".
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "organize/organize_journal.hpp"
#include "organize/organize_plan.hpp"

namespace tavrin::organize_execute {

inline constexpr const char* WHOLE_DRIVE = "Tavrin can't copy a whole drive.";

// Makes the copy, journaling each step; returns the copy folder as text.
std::expected<std::string, std::string> keep_copy(const organize_plan::OrganizePlan& plan, Journal& journal);

// The copy's lines: from the first "copyStarted" up to the first "projectStarted" or "runEnded".
std::vector<Entry> copy_entries(std::span<const Entry> entries);

}  // namespace tavrin::organize_execute
