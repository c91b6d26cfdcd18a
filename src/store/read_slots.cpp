#include "store/read_slots.hpp"

#include <semaphore>

namespace tavrin::storage {
namespace {
std::counting_semaphore<READ_SLOTS>& slots() {
  static std::counting_semaphore<READ_SLOTS> free(READ_SLOTS);
  return free;
}
}  // namespace

ReadSlot::ReadSlot() { slots().acquire(); }

ReadSlot::~ReadSlot() { slots().release(); }

}  // namespace tavrin::storage
