#include "sets/inflate_room.hpp"

#include <algorithm>

#include "sets/als_presets.hpp"

namespace tavrin::als {

InflateRoom& InflateRoom::shared() {
  static InflateRoom room(als_presets::MAX_SET_BYTES);
  return room;
}

InflateRoom::Share InflateRoom::take(size_t bytes) {
  bytes = std::min(bytes, total_);
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return total_ - used_ >= bytes; });
  used_ += bytes;
  return Share(this, bytes);
}

void InflateRoom::give_back(size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
  }
  freed_.notify_all();
}

}  // namespace tavrin::als
