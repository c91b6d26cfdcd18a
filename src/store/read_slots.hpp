// The read pool: reads run beside the writer on connections of their own, at most READ_SLOTS at
// a time. More would only compete with capture for the disk and the cores.
#pragma once

#include <chrono>
#include <cstddef>

namespace tavrin::storage {

inline constexpr std::ptrdiff_t READ_SLOTS = 4;

// Holds one slot for its lifetime; waits while every slot is taken. A read takes one slot once,
// at its outermost call, so a slot holder never waits for another slot.
class ReadSlot {
 public:
  ReadSlot();
  ~ReadSlot();
  ReadSlot(const ReadSlot&) = delete;
  ReadSlot& operator=(const ReadSlot&) = delete;

  // For a long read nobody waits on (the achievements' scan of every event), called between its
  // steps: while an `AwaitedRead` runs, hands the slot back and pauses, for at most `most`, then
  // takes a slot again. Otherwise the awaited read's readers would wait behind it for a slot.
  void make_way_for_awaited_reads(std::chrono::milliseconds most = std::chrono::seconds(10));
};

// Whether a read a producer waits on runs now: background work that would compete with it for the
// processors comes back to it later.
bool awaited_reads_running();

// Marks, for its lifetime, a read a producer is waiting on at a screen (the Report's first view, a
// Changelog page or card).
class AwaitedRead {
 public:
  AwaitedRead();
  ~AwaitedRead();
  AwaitedRead(const AwaitedRead&) = delete;
  AwaitedRead& operator=(const AwaitedRead&) = delete;
};

}  // namespace tavrin::storage
