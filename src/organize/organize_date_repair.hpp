// Sets filed by older runs, written before runs kept dates, get the dates of their archived
// originals back, and their project folders are dated after their sets. Each half runs once per
// run folder; a marker file records it. Linux sets modification and access times only.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tavrin::organize_execute {

// Goes through every ended run lacking a marker; returns how many sets got their dates back.
uint64_t repair_dates(const std::filesystem::path& journal_root);

}  // namespace tavrin::organize_execute
