/*
 * Closes connections one at a time, in the order given, on a single thread that starts with the
 * first one. Callers and the thread share a queue and two counters under one mutex, which is
 * released during the close itself so that handing over never waits for it. At program end the
 * destructor sets the stop flag and joins the thread, which drains the queue before it returns.
 */
#include "store/closing_thread.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tavrin::sqlite {
namespace {

class ClosingThread {
 public:
  ~ClosingThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    handed_.notify_all();
    if (thread_.joinable()) thread_.join();  // whatever is still queued is closed first
  }

  void add(Connection connection) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(connection));
    ++handed_over_;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    handed_.notify_all();
  }

  void wait() {
    std::unique_lock lock(mutex_);
    // Fixes the goal at entry: with 5 handed over and 3 closed it waits for 5, and a sixth does
    // not prolong it.
    const auto until = handed_over_;
    closed_.wait(lock, [&] { return closed_count_ >= until; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      handed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      {
        Connection closing = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
      }  // closed here, without the queue's lock
      lock.lock();
      ++closed_count_;
      closed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable handed_;
  std::condition_variable closed_;
  std::deque<Connection> queue_;
  uint64_t handed_over_ = 0;
  uint64_t closed_count_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

ClosingThread& closing_thread() {
  static ClosingThread thread;
  return thread;
}

}  // namespace

void close_later(Connection connection) { closing_thread().add(std::move(connection)); }

void wait_for_closes() { closing_thread().wait(); }

}  // namespace tavrin::sqlite
