#include "read_models/build_room.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "support/own_memory.hpp"
#include "support/waits.hpp"

namespace tavrin::storage {
namespace {

// The lists come back empty with the room asked for (none below the least), however many
// activities the reads count, even past the room; and a room let go unused ends its thread.
TEST(BuildRoom, GivesEmptyListsWithTheRoomAskedFor) {
  struct Case {
    std::size_t most;
    std::vector<std::size_t> counted;
    std::size_t room;
  };
  const std::vector<Case> cases{
      {BuildRoom::LEAST - 1, {5'000}, 0},
      {BuildRoom::LEAST, {}, BuildRoom::LEAST},
      {150'000, {40'000, 60'000}, 150'000},
      {150'000, {100'000, 100'000, 1}, 150'000},  // more than the guess: the rest is left to the build
      {SIZE_MAX / 2, {200'000}, 0},                // more than can be had: no room, and no failure
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "most " << c.most);
    BuildRoom room(c.most);
    for (std::size_t n : c.counted) room.add(n);
    const report::ReadyLists lists = room.take();
    EXPECT_TRUE(lists.activities.empty());
    EXPECT_TRUE(lists.items.empty());
    EXPECT_GE(lists.activities.capacity(), c.room);
    EXPECT_GE(lists.items.capacity(), c.room);
    if (c.room == 0) {
      EXPECT_EQ(lists.activities.capacity(), 0u);
    }
  }
  BuildRoom unused(200'000);
  unused.add(50'000);
}

// Reads done while the makers are far behind (as where first touches are slow): the lists come back
// at once, the backlog left untouched for the build's own threads, not made ready first. 2.5 GiB of
// room counted at once: making it all ready takes the makers seconds.
TEST(BuildRoom, ReadsDoneStopTheMakersAtOnce) {
  constexpr std::size_t MOST = 16'000'000;
  const std::size_t bytes = MOST * sizeof(report::Activity);
  const long before_kb = test::own_memory_kb("VmRSS");
  BuildRoom room(MOST, 2);
  room.add(MOST);
  // The makers under way (the process has grown by a few of their steps) when the reads end.
  ASSERT_TRUE(test::eventually("the makers to grow the process by 16 MB",
                               [&] { return test::own_memory_kb("VmRSS") >= before_kb + 16 * 1024; }));
  const report::ReadyLists lists = room.take();
  ASSERT_GE(lists.activities.capacity(), MOST);
  EXPECT_LT(test::resident_pages(lists.activities.data(), bytes), bytes / 4096 / 2);
}

}  // namespace
}  // namespace tavrin::storage
