// How the organizer reaches the library: it records the library side of an organized project
// and puts it back. The library's storage implements it; tests use a fake.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "organize/organize_plan.hpp"

namespace tavrin::organize_execute {

class HistoryHook {
 public:
  virtual ~HistoryHook() = default;
  // Records and makes the library changes of one organized project (the run's project `index`).
  virtual std::expected<void, std::string> move_history(std::string_view run_id, uint64_t index,
                                                        const organize_plan::PlannedProject& project) = 0;
  // Undoes what move_history recorded for that run and index; nothing recorded is success.
  virtual std::expected<void, std::string> restore_history(std::string_view run_id, uint64_t index) = 0;
};

}  // namespace tavrin::organize_execute
