#include "organize/reviewed_plan.hpp"

#include <gtest/gtest.h>

namespace tavrin::organize_projects {
namespace {

organize_plan::OrganizePlan plan_of(const std::string& source) {
  organize_plan::OrganizePlan plan;
  plan.source = source;
  return plan;
}

// The run's side of the slot, as run_organize takes a plan: the plan's source, or the refusal.
std::string run(ReviewedPlanSlot& slot, const std::string& id) {
  auto taken = slot.take(id);
  return taken ? taken->source : taken.error();
}

TEST(ReviewedPlanSlot, OnlyTheLastReviewedPlanRunsAndOnlyOnce) {
  ReviewedPlanSlot slot;
  EXPECT_EQ(run(slot, "plan-1"), PLAN_OUT_OF_DATE);  // empty

  auto a = slot.store(1000, plan_of("A")).value();
  auto b = slot.store(1000, plan_of("B")).value();  // same millisecond: a newer id all the same
  EXPECT_NE(a, b);
  EXPECT_EQ(run(slot, a), PLAN_OUT_OF_DATE);  // an older plan's id is refused...
  EXPECT_EQ(run(slot, b), PLAN_OUT_OF_DATE);  // ...and the slot was emptied by that attempt

  auto c = slot.store(2000, plan_of("C")).value();
  EXPECT_EQ(run(slot, c), "C");
  EXPECT_EQ(run(slot, c), PLAN_OUT_OF_DATE);  // a plan runs at most once
}

TEST(PlanId, NeverRepeatsEvenWhenTheClockDoesNot) {
  const std::string first = next_plan_id(5'000'000'000'000);
  EXPECT_EQ(first, "plan-5000000000000");
  EXPECT_EQ(next_plan_id(5'000'000'000'000), "plan-5000000000001");
  EXPECT_EQ(next_plan_id(4'000'000'000'000), "plan-5000000000002");  // the clock stepped back
  EXPECT_EQ(next_plan_id(6'000'000'000'000), "plan-6000000000000");
}

}  // namespace
}  // namespace tavrin::organize_projects
