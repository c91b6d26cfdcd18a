// Memory that inflating sets may hold at once, across every thread of the program. Each inflate
// takes the room it may fill before it starts and gives it back when it is done, so several
// hostile sets read side by side (the signature's workers) cost one cap together, not one each.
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

  // The program's room: one set at the 512 MiB cap.
  static InflateRoom& shared();

  // Room held until destroyed.
  class Share {
   public:
    Share(Share&& other) noexcept : room_(other.room_), bytes_(other.bytes_) { other.room_ = nullptr; }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    Share& operator=(Share&&) = delete;
    ~Share() {
      if (room_) room_->give_back(bytes_);
    }

   private:
    friend class InflateRoom;
    Share(InflateRoom* room, size_t bytes) : room_(room), bytes_(bytes) {}
    InflateRoom* room_;
    size_t bytes_;
  };

  // Waits until `bytes` are free (a request above the whole room takes the whole room).
  Share take(size_t bytes);

 private:
  void give_back(size_t bytes);

  std::mutex mutex_;
  std::condition_variable freed_;
  const size_t total_;
  size_t used_ = 0;
};

}  // namespace tavrin::als
