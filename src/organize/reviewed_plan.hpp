// The reviewed-plan slot: the last plan shown to the producer, kept in memory under a fresh plan
// id, so that a run carries out exactly the plan that was reviewed, and at most once.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "organize/organize_plan.hpp"

namespace tavrin::organize_projects {

inline constexpr const char* PLAN_OUT_OF_DATE = "This plan is out of date. Review it again before organizing.";
inline constexpr const char* PLAN_LOCK_FAILED = "Organize plan lock failed";

// "plan-<ms>" from the clock; an id equal to or older than the last one issued takes the next
// free millisecond, so an older plan's id can never run a newer plan.
std::string next_plan_id(int64_t now_ms);

class ReviewedPlanSlot {
 public:
  // Keeps the plan under a fresh id (replacing any plan kept before) and returns the id.
  std::expected<std::string, std::string> store(int64_t now_ms, organize_plan::OrganizePlan plan);
  // Takes the plan out, leaving the slot empty in every case; PLAN_OUT_OF_DATE when the slot was
  // empty or held another id.
  std::expected<organize_plan::OrganizePlan, std::string> take(std::string_view plan_id);

 private:
  std::mutex mutex_;
  std::optional<std::pair<std::string, organize_plan::OrganizePlan>> held_;
};

// The process's one slot.
ReviewedPlanSlot& organize_plan_slot();

}  // namespace tavrin::organize_projects
