// Memory that reading sets may hold at once, across every thread of the program. A read takes
// the room it may fill before it inflates (the text, and what its reader holds beside it) and
// gives it back when the text is freed, so several hostile sets read side by side (the
// signature's workers) cost one budget together, not one each. A thread holds one share at a
// time: waiting for a second while holding the first could wait for itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tavrin::als {

class InflateRoom {
 public:
  explicit InflateRoom(size_t bytes) : total_(bytes) {}
  InflateRoom(const InflateRoom&) = delete;
  InflateRoom& operator=(const InflateRoom&) = delete;

  // The program's room: one set at the 512 MiB cap, with its reader's buffers beside it.
  static InflateRoom& shared();

  // Room held until destroyed; an empty share holds none.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept : room_(other.room_), bytes_(other.bytes_) { other.room_ = nullptr; }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    Share& operator=(Share&& other) noexcept;
    ~Share() {
      if (room_) room_->give_back(bytes_);
    }

    // Gives back all but `bytes` (no more than is held) at once.
    void keep_only(size_t bytes);
    size_t bytes() const { return room_ ? bytes_ : 0; }

   private:
    friend class InflateRoom;
    Share(InflateRoom* room, size_t bytes) : room_(room), bytes_(bytes) {}
    InflateRoom* room_ = nullptr;
    size_t bytes_ = 0;
  };

  // Waits until `bytes` are free (a request above the whole room takes the whole room).
  Share take(size_t bytes);

  size_t total() const { return total_; }

 private:
  void give_back(size_t bytes);

  std::mutex mutex_;
  std::condition_variable freed_;
  const size_t total_;
  size_t used_ = 0;
};

}  // namespace tavrin::als
