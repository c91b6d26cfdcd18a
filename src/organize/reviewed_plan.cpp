/*
 * Issues strictly increasing plan ids and keeps one plan at a time, which `store` replaces and
 * `take` removes.
 */
#include "organize/reviewed_plan.hpp"

#include <algorithm>
#include <system_error>

namespace tavrin::organize_projects {
namespace {

std::mutex last_id_mutex;
int64_t last_id_ms = -1;

}  // namespace

std::string next_plan_id(int64_t now_ms) {
  std::lock_guard lock(last_id_mutex);
  // After 500, a clock reading 500 or 480 gives 501, and one reading 900 gives 900. A negative
  // clock counts as 0.
  last_id_ms = std::max(std::max<int64_t>(now_ms, 0), last_id_ms + 1);
  return "plan-" + std::to_string(last_id_ms);
}

std::expected<std::string, std::string> ReviewedPlanSlot::store(int64_t now_ms, organize_plan::OrganizePlan plan) {
  std::string id = next_plan_id(now_ms);
  try {
    std::lock_guard lock(mutex_);
    held_.emplace(id, std::move(plan));
    return id;
  } catch (const std::system_error&) {
    return std::unexpected(std::string(PLAN_LOCK_FAILED));
  }
}

std::expected<organize_plan::OrganizePlan, std::string> ReviewedPlanSlot::take(std::string_view plan_id) {
  std::optional<std::pair<std::string, organize_plan::OrganizePlan>> held;
  try {
    std::lock_guard lock(mutex_);
    // Swapped out under the lock, so of two simultaneous takes with the right id one gets the plan
    // and the other finds nothing.
    held.swap(held_);
  } catch (const std::system_error&) {
    return std::unexpected(std::string(PLAN_LOCK_FAILED));
  }
  if (!held || held->first != plan_id) return std::unexpected(std::string(PLAN_OUT_OF_DATE));
  return std::move(held->second);
}

ReviewedPlanSlot& organize_plan_slot() {
  static ReviewedPlanSlot slot;
  return slot;
}

}  // namespace tavrin::organize_projects
