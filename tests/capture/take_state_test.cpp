/*
 * Checks the in-memory status of the current take: start opens it, stop and stop_at close it, and
 * restore_active puts back a take with a given id and start time. Besides the returned status, the
 * tests follow last_activity_ms, which start and restore_active also set.
 */
#include "capture/take_state.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavrin {
namespace {

TEST(SessionState, FreshStateReportsNothingWithFourKeys) {
  SessionState state;
  EXPECT_EQ(to_json(state.status()).dump(),
            R"({"active":false,"session_id":null,"started_at_ms":null,"ended_at_ms":null})");
}

TEST(SessionState, StartStopAndRestoreFollowTheLifecycle) {
  SessionState state;
  auto before = *session::system_time_ms();
  auto first = *state.start();
  auto after = *session::system_time_ms();
  ASSERT_TRUE(first.active);
  ASSERT_TRUE(first.started_at_ms);
  EXPECT_GE(*first.started_at_ms, before);
  EXPECT_LE(*first.started_at_ms, after);
  EXPECT_EQ(first.session_id, "session-" + std::to_string(*first.started_at_ms));
  EXPECT_EQ(state.last_activity_ms, first.started_at_ms);
  EXPECT_EQ(*state.start(), first);  // a second start changes nothing

  auto stopped = *state.stop();
  EXPECT_FALSE(stopped.active);
  EXPECT_EQ(stopped.session_id, first.session_id);
  ASSERT_TRUE(stopped.ended_at_ms);
  EXPECT_EQ(*state.stop(), stopped);  // not open: unchanged, end time kept
  EXPECT_EQ(state.stop_at(1), stopped);

  // An old value makes the reset by start visible; otherwise both starts could fall in the same
  // millisecond and the check would prove nothing.
  state.last_activity_ms = 1;
  auto again = *state.start();
  EXPECT_TRUE(again.active);
  EXPECT_FALSE(again.ended_at_ms);
  EXPECT_EQ(state.last_activity_ms, again.started_at_ms);

  // stop_at stores the time unchanged, even before the start.
  auto early = state.stop_at(3);
  EXPECT_EQ(early.ended_at_ms, 3u);

  // The second call replaces a take that is still open, with no stop in between. Activity comes
  // from the third argument, 120, not from the start, 99.
  state.restore_active("session-10", 10, 20);
  auto replaced = state.restore_active("session-99", 99, 120);
  EXPECT_EQ(replaced, (SessionStatus{true, "session-99", 99, std::nullopt}));
  EXPECT_EQ(state.last_activity_ms, 120u);
  EXPECT_EQ(to_json(replaced).dump(),
            R"({"active":true,"session_id":"session-99","started_at_ms":99,"ended_at_ms":null})");
}

}  // namespace
}  // namespace tavrin
