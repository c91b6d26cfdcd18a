// The storage lock of the benchmark build: a mutex that remembers its longest hold and how long the
// capture writer waited for it at most, so a bench can say whether a command held the writer up. The Release bench tree alone
// (CMake, TAVRIN_BUILD_BENCH) includes this header ahead of every file of the core and defines
// TAVRIN_MEASURE_LOCK_HOLDS; the program `make run` builds keeps the plain std::mutex of Guarded.
#pragma once

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "store/storage_state.hpp"

namespace tavrin {

class HoldTimedMutex {
 public:
  void lock() {
    if (!capture_writer_) {
      mutex_.lock();
      held_since_ns_.store(now_ns(), std::memory_order_relaxed);
      return;
    }
    const int64_t asked = now_ns();
    mutex_.lock();
    const int64_t got = now_ns();
    held_since_ns_.store(got, std::memory_order_relaxed);
    raise(longest_writer_wait_ns_, got - asked);
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    held_since_ns_.store(now_ns(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    const int64_t held = now_ns() - held_since_ns_.exchange(0, std::memory_order_relaxed);
    if (held >= TRACED_HOLD_NS) trace_hold(held);
    mutex_.unlock();
    raise(longest_ns_, held);
  }

  // Marks the calling thread as the capture writer, whose waits for the lock are timed.
  static void time_waits_of_this_thread() { capture_writer_ = true; }

  // The longest hold so far in ms, a hold not yet ended counted up to now.
  double longest_hold_ms() const { return double(std::max(longest_ns_.load(), current_ns())) / 1e6; }
  // How long the current hold has lasted in ms (0 while free).
  double current_hold_ms() const { return double(current_ns()) / 1e6; }
  // The capture writer's longest wait for the lock so far in ms.
  double longest_writer_wait_ms() const { return double(longest_writer_wait_ns_.load()) / 1e6; }

 private:
  static int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  static void raise(std::atomic<int64_t>& longest, int64_t value) {
    int64_t seen = longest.load(std::memory_order_relaxed);
    while (value > seen && !longest.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
  }
  int64_t current_ns() const {
    const int64_t since = held_since_ns_.load(std::memory_order_relaxed);
    return since ? now_ns() - since : 0;
  }
  // A hold this long is written with the holder's call stack to the file TAVRIN_BENCH_LOCK_TRACE
  // names, when it names one (`addr2line -f -C -e <program>` reads the unnamed frames).
  static constexpr int64_t TRACED_HOLD_NS = 150'000'000;
  static void trace_hold(int64_t held_ns) {
    static const char* const file = std::getenv("TAVRIN_BENCH_LOCK_TRACE");
    if (!file) return;
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char head[48];
    const int length = std::snprintf(head, sizeof head, "hold %lld ms\n", static_cast<long long>(held_ns / 1'000'000));
    if (length > 0) (void)::write(fd, head, static_cast<size_t>(length));
    void* frames[32];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 32), fd);
    ::close(fd);
  }

  std::mutex mutex_;
  std::atomic<int64_t> held_since_ns_{0};
  std::atomic<int64_t> longest_ns_{0};
  std::atomic<int64_t> longest_writer_wait_ns_{0};
  static inline thread_local bool capture_writer_ = false;
};

// Guarded is defined in capture/app_state.hpp; this file comes first, so only declared here.
template <class T>
struct Guarded;

template <>
struct Guarded<StorageState> {
  HoldTimedMutex mutex;
  StorageState value;
};

}  // namespace tavrin
