// The hand-off to the worker of derived data: asked takes go first, a reader's wait ends only with a
// pass that began after it asked, and stopping ends every wait.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "capture/derived_work.hpp"
#include "support/waits.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using Due = DerivedWork::Due;

TEST(DerivedWork, HandsOutAskedTakesFirstThenChangedThenSweptEachOnce) {
  DerivedWork work;
  work.changed("swept", Due::Swept);
  work.changed("late", Due::Swept);
  work.changed("changed");
  work.changed("late");  // raised above the sweep
  work.changed("asked", Due::Asked);
  work.changed("asked");  // never lowered
  std::vector<std::string> order;
  // While capture is busy the worker takes no swept take.
  while (auto id = work.next(false, 10ms)) order.push_back(*id);
  EXPECT_EQ(order, (std::vector<std::string>{"asked", "changed", "late"}));
  EXPECT_EQ(work.next(), "swept");
}

TEST(DerivedWork, AWaitEndsOnlyWithAPassBegunAfterTheAsk) {
  DerivedWork work;
  work.changed("take");
  ASSERT_EQ(work.next(), "take");  // a pass begun before the reader asks
  auto waited = std::async(std::launch::async, [&] { return work.await("take", test::LONG_WAIT); });
  while (work.pending() == 0) std::this_thread::sleep_for(1ms);
  work.finished("take", {});
  EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout) << "the earlier pass answered the ask";
  ASSERT_EQ(work.next(), "take");
  work.finished("take", std::unexpected(std::string("SCHEMA_BUILD: failed")));
  auto outcome = waited.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "SCHEMA_BUILD: failed");
}

TEST(DerivedWork, AWaitWithoutAWorkerEndsWithASentenceAndStoppingEndsTheWorker) {
  DerivedWork work;
  auto outcome = work.await("take", 20ms);
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().find("still being brought up to date"), std::string::npos) << outcome.error();
  auto next = std::async(std::launch::async, [&] {
    while (work.next()) {
    }
    return true;
  });
  work.stop();
  EXPECT_TRUE(test::ready(next, "the worker to end on the stop"));
  EXPECT_FALSE(work.await("take", 1s));
}

// A reader asked behind a pass over another take that lasts far longer than the wait's bound: it
// waits while the worker steps, and is answered by its own pass instead of being sent away.
TEST(DerivedWork, AWaitLastsWhileTheWorkerStepsAndEndsOnceItStops) {
  constexpr auto MOST = 1s;
  DerivedWork work;
  work.changed("long");
  ASSERT_EQ(work.next(), "long");
  const auto asked = std::chrono::steady_clock::now();
  auto waited = std::async(std::launch::async, [&] { return work.await("take", MOST); });
  while (std::chrono::steady_clock::now() < asked + 3 * MOST) {
    work.stepping();
    std::this_thread::sleep_for(1ms);
  }
  work.finished("long", {});
  ASSERT_EQ(work.next(), "take");
  work.finished("take", {});
  ASSERT_TRUE(test::ready(waited, "the reader's answer"));
  EXPECT_TRUE(waited.get());

  // A worker that no longer moves: the wait ends, saying why.
  work.changed("stuck");
  ASSERT_EQ(work.next(), "stuck");
  auto outcome = work.await("take", 50ms);
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().find("has not moved"), std::string::npos) << outcome.error();
}

TEST(DerivedWork, ATakeDueLaterIsHandedOutOnceItsTimeHasCome) {
  DerivedWork work;
  const auto asked = std::chrono::steady_clock::now();
  work.changed_later("take", 60ms);
  EXPECT_EQ(work.next(), "take");
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 60ms);
}

// A stream stores forty batches a second into its take: the worker passes over it once a pace,
// not once a batch. A take not passed lately goes at once, and a reader's ask never waits for the pace.
TEST(DerivedWork, ATakeCaptureKeepsStoringIntoIsPassedOverOnceAPace) {
  DerivedWork work;
  work.stored("take", 1h);
  ASSERT_EQ(work.next(false, 10ms), "take") << "a take not passed over lately is due at once";
  work.stored("take", 1h);  // stored into while its pass is under way
  work.finished("take", {});
  for (int batch = 0; batch < 40; ++batch) work.stored("take", 1h);
  EXPECT_EQ(work.next(false, 50ms), std::nullopt) << "passed over again within the pace";
  EXPECT_EQ(work.pending(), 1u);
  work.changed("take", Due::Asked);
  EXPECT_EQ(work.next(false, 10ms), "take") << "an ask waited for the pace";
  work.finished("take", {});

  work.stored("paced", 40ms);
  ASSERT_EQ(work.next(false, 10ms), "paced");
  const auto ended = std::chrono::steady_clock::now();
  work.finished("paced", {});
  work.stored("paced", 40ms);
  work.stored("paced", 40ms);
  EXPECT_EQ(work.next(false, 5s), "paced");
  EXPECT_GE(std::chrono::steady_clock::now() - ended, 40ms);
  EXPECT_EQ(work.next(false, 100ms), std::nullopt) << "the batches within one pace made more than one pass";
}

// Each wake of the worker is a switch of threads: batches stored within a pace wake it once, for
// the time they set, and a sooner time wakes it again.
TEST(DerivedWork, BatchesStoredWithinAPaceWakeTheWorkerOnlyForASoonerTime) {
  DerivedWork work;
  work.stored("take", 1h);
  ASSERT_EQ(work.next(false, 10ms), "take");
  auto woken = work.wakes();
  for (int batch = 0; batch < 40; ++batch) work.stored("take", 1h);  // while its pass is under way
  work.finished("take", {});
  for (int batch = 0; batch < 40; ++batch) work.stored("take", 1h);
  EXPECT_EQ(work.wakes() - woken, 1u) << "woken for batches that set no sooner time";

  woken = work.wakes();
  work.stored("take", 20ms);
  EXPECT_EQ(work.wakes() - woken, 1u) << "a sooner time did not wake the worker";
  EXPECT_EQ(work.next(false, test::LONG_WAIT), "take");
  EXPECT_EQ(work.pending(), 0u);
}

TEST(DerivedWork, ASweptTakeCaptureStoresIntoIsNoLongerHeldBackWithTheSweep) {
  DerivedWork work;
  work.changed("resumed", Due::Swept);
  work.stored("resumed", 1h);
  EXPECT_EQ(work.next(false, 10ms), "resumed");
}

}  // namespace
}  // namespace tavrin
