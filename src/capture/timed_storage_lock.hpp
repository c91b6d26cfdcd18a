// The storage lock of the benchmark build: a mutex that remembers its longest hold, so a bench can
// say how long the capture writer may have waited behind a command. The Release bench tree alone
// (CMake, TAVRIN_BUILD_BENCH) includes this header ahead of every file of the core and defines
// TAVRIN_MEASURE_LOCK_HOLDS; the program `make run` builds keeps the plain std::mutex of Guarded.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "store/storage_state.hpp"

namespace tavrin {

class HoldTimedMutex {
 public:
  void lock() {
    mutex_.lock();
    held_since_ns_.store(now_ns(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    held_since_ns_.store(now_ns(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    const int64_t held = now_ns() - held_since_ns_.exchange(0, std::memory_order_relaxed);
    mutex_.unlock();
    int64_t longest = longest_ns_.load(std::memory_order_relaxed);
    while (held > longest && !longest_ns_.compare_exchange_weak(longest, held, std::memory_order_relaxed)) {
    }
  }

  // The longest hold so far in ms, a hold not yet ended counted up to now.
  double longest_hold_ms() const { return double(std::max(longest_ns_.load(), current_ns())) / 1e6; }
  // How long the current hold has lasted in ms (0 while free).
  double current_hold_ms() const { return double(current_ns()) / 1e6; }

 private:
  static int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  int64_t current_ns() const {
    const int64_t since = held_since_ns_.load(std::memory_order_relaxed);
    return since ? now_ns() - since : 0;
  }
  std::mutex mutex_;
  std::atomic<int64_t> held_since_ns_{0};
  std::atomic<int64_t> longest_ns_{0};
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
