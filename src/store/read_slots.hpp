// The read pool: reads run beside the writer on connections of their own, at most READ_SLOTS at
// a time. More would only compete with capture for the disk and the cores.
#pragma once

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
};

}  // namespace tavrin::storage
