#include "shell/output_queue.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

namespace tavrin::shell {

void OutputQueue::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  drained_.wait_for(lock, limit, [this] { return !has_pending() && !writing_; });
}

// Started with the first push, under the lock; lives as long as the process.
void OutputQueue::start_writer() {
  if (started_) return;
  started_ = true;
  try {
    std::thread([this] { run(); }).detach();
  } catch (const std::system_error&) {
    started_ = false;  // tried again with the next push
    return;
  }
  writer_started();
}

void OutputQueue::run() {
  std::chrono::steady_clock::time_point last_take{};
  while (true) {
    uint64_t dropped;
    {
      std::unique_lock lock(mutex_);
      writing_ = false;
      drained_.notify_all();
      wake_.wait(lock, [this] { return has_pending(); });
      // Output that comes one piece at a time, each after the last was taken (a stream's trace
      // lines at 75 a second), would otherwise cost two wakes of threads and a write each.
      auto pause = gather_;
      if (const auto since = std::chrono::steady_clock::now() - last_take; since < streaming_)
        pause = std::max(pause, std::chrono::duration_cast<std::chrono::milliseconds>(streaming_ - since));
      if (pause.count() > 0) {
        lock.unlock();
        std::this_thread::sleep_for(pause);
        lock.lock();
      }
      last_take = std::chrono::steady_clock::now();
      dropped = std::exchange(unreported_, 0);
      take_pending();
      writing_ = true;
    }
    write_taken(dropped);
  }
}

}  // namespace tavrin::shell
