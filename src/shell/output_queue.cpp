#include "shell/output_queue.hpp"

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
  while (true) {
    uint64_t dropped;
    {
      std::unique_lock lock(mutex_);
      writing_ = false;
      drained_.notify_all();
      wake_.wait(lock, [this] { return has_pending(); });
      if (gather_.count() > 0) {
        lock.unlock();
        std::this_thread::sleep_for(gather_);
        lock.lock();
      }
      dropped = std::exchange(unreported_, 0);
      take_pending();
      writing_ = true;
    }
    write_taken(dropped);
  }
}

}  // namespace tavrin::shell
