#include "store/read_slots.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "support/waits.hpp"

namespace tavrin::storage {
namespace {

using namespace std::chrono_literals;

// A long read nobody waits on (stepping, as the achievements' scan does) beside an awaited read that
// needs every slot: the long read hands its slot over, and carries on once the awaited read ends.
TEST(ReadSlots, ALongReadHandsItsSlotToAnAwaitedReadAndCarriesOnAfter) {
  std::atomic<bool> holding = false, finish = false;
  std::atomic<int> steps_after = 0;
  std::thread long_read([&] {
    ReadSlot slot;
    holding = true;
    while (!finish) {
      slot.make_way_for_awaited_reads();
      if (finish) ++steps_after;
      std::this_thread::sleep_for(1ms);
    }
  });
  while (!holding) std::this_thread::yield();

  {
    AwaitedRead awaited;
    std::vector<std::unique_ptr<ReadSlot>> taken;
    auto all = std::async(std::launch::async, [&] {
      for (std::ptrdiff_t i = 0; i < READ_SLOTS; ++i) taken.push_back(std::make_unique<ReadSlot>());
    });
    const bool got = all.wait_for(test::LONG_WAIT) == std::future_status::ready;
    finish = true;  // ends the long read, which frees its slot if it never gave it
    all.wait();
    EXPECT_TRUE(got) << "the awaited read waited behind the long read's slot";
  }
  long_read.join();
  EXPECT_GT(steps_after, 0) << "the long read did not carry on";
}

// With no awaited read, or one that outlasts the pause's cap, the long read keeps (or takes back)
// its slot and goes on.
TEST(ReadSlots, ALongReadGoesOnWithoutAnAwaitedReadOrAfterTheCap) {
  auto slot = std::make_unique<ReadSlot>();
  slot->make_way_for_awaited_reads(0ms);  // nothing awaited: returns at once
  {
    AwaitedRead endless;
    auto paused = std::async(std::launch::async, [&] { slot->make_way_for_awaited_reads(50ms); });
    ASSERT_TRUE(test::ready(paused, "the pause to end at its cap"));
  }
  // The slot was taken back: every slot is free only once it is let go.
  std::vector<std::unique_ptr<ReadSlot>> taken;
  auto all = std::async(std::launch::async, [&] {
    for (std::ptrdiff_t i = 0; i < READ_SLOTS; ++i) taken.push_back(std::make_unique<ReadSlot>());
  });
  EXPECT_EQ(all.wait_for(200ms), std::future_status::timeout) << "the long read went on without a slot";
  slot.reset();
  all.wait();
}

}  // namespace
}  // namespace tavrin::storage
