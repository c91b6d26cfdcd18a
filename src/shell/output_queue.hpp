// A bounded queue of output written by a thread of its own, shared by the console and the trace
// writer. Nobody who queues waits for the output: what does not fit is dropped and counted, and
// the writer is told the count with its next take, once the output moves again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tavrin::shell {

class OutputQueue {
 public:
  // `gather` is how long the writer lets output pile up after waking before it takes it; while
  // output keeps coming, it takes it at most once a `streaming` (when longer than `gather`).
  explicit OutputQueue(std::chrono::milliseconds gather = std::chrono::milliseconds(0),
                       std::chrono::milliseconds streaming = std::chrono::milliseconds(0))
      : gather_(gather), streaming_(streaming) {}
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Runs `add` under the lock; it adds to the pending output and returns true, or returns false
  // when the output would not fit (dropped and counted).
  template <class Add>
  void push(Add&& add) {
    bool was_empty;
    {
      std::lock_guard lock(mutex_);
      was_empty = !has_pending();
      if (!add()) {
        dropped_.fetch_add(1);
        ++unreported_;
        return;
      }
      start_writer();
    }
    // The writer waits only for an empty queue; while it writes, output gathers for its next write.
    if (was_empty) wake_.notify_one();
  }

  // Waits up to `limit` until everything queued has been written.
  void flush(std::chrono::milliseconds limit);

  uint64_t dropped() const { return dropped_.load(); }

 protected:
  // Instances live as long as the process: the writer thread may still be writing when it ends.
  ~OutputQueue() = default;

  // Under the lock: whether anything waits, and handing it all to the writer's side.
  virtual bool has_pending() const = 0;
  virtual void take_pending() = 0;
  // Off the lock, on the writer thread: writes what was taken; `dropped` is how many pushes were
  // dropped since the last take (0 mostly).
  virtual void write_taken(uint64_t dropped) = 0;
  // Once the writer thread runs.
  virtual void writer_started() {}

 private:
  void start_writer();
  void run();

  const std::chrono::milliseconds gather_;
  const std::chrono::milliseconds streaming_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  uint64_t unreported_ = 0;
  std::atomic<uint64_t> dropped_{0};
  bool started_ = false;
  bool writing_ = false;
};

}  // namespace tavrin::shell
