/*
 * Hands out the read slots from one process-wide semaphore and counts the awaited reads. A long
 * read that makes way gives up its slot, sleeps until the count is zero or its limit passes, then
 * queues for a slot again.
 */
#include "store/read_slots.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <semaphore>

namespace tavrin::storage {
namespace {
std::counting_semaphore<READ_SLOTS>& slots() {
  static std::counting_semaphore<READ_SLOTS> free(READ_SLOTS);
  return free;
}

// The awaited reads running; the count is also read without the lock, between a long read's rows.
struct Awaited {
  std::atomic<int> running = 0;
  std::mutex lock;
  std::condition_variable ended;
};
Awaited& awaited() {
  static Awaited a;
  return a;
}
}  // namespace

ReadSlot::ReadSlot() { slots().acquire(); }

ReadSlot::~ReadSlot() { slots().release(); }

void ReadSlot::make_way_for_awaited_reads(std::chrono::milliseconds most) {
  Awaited& a = awaited();
  if (a.running.load(std::memory_order_relaxed) == 0) return;
  slots().release();
  {
    std::unique_lock lock(a.lock);
    a.ended.wait_for(lock, most, [&] { return a.running.load() == 0; });
  }
  slots().acquire();
}

bool awaited_reads_running() { return awaited().running.load(std::memory_order_relaxed) > 0; }

AwaitedRead::AwaitedRead() { ++awaited().running; }

AwaitedRead::~AwaitedRead() {
  Awaited& a = awaited();
  {
    // Lowered under the lock, or a waiter that just saw 1 could miss the notify and sleep out its
    // full limit.
    std::lock_guard lock(a.lock);
    --a.running;
  }
  a.ended.notify_all();
}

}  // namespace tavrin::storage
