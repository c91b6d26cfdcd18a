/*
 * Keeps a budget of bytes behind one mutex: a taker sleeps until enough is free, and the share it
 * receives hands its bytes back when destroyed, overwritten or trimmed.
 */
#include "sets/inflate_room.hpp"

#include <algorithm>
#include <utility>

#include "sets/set_text.hpp"

namespace tavrin::als {

InflateRoom& InflateRoom::shared() {
  static InflateRoom room(SET_READ_ROOM);
  return room;
}

InflateRoom::Share& InflateRoom::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    if (room_) room_->give_back(bytes_);
    room_ = std::exchange(other.room_, nullptr);
    bytes_ = other.bytes_;
  }
  return *this;
}

void InflateRoom::Share::keep_only(size_t bytes) {
  if (!room_ || bytes >= bytes_) return;
  room_->give_back(bytes_ - bytes);
  bytes_ = bytes;
}

InflateRoom::Share InflateRoom::take(size_t bytes) {
  // Without this clamp a request above the total could never be met and would wait forever.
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
  // Waiters may want different amounts, so all of them wake and test their own condition again.
  freed_.notify_all();
}

}  // namespace tavrin::als
