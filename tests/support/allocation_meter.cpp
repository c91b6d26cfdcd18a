/*
 * Replaces global new and delete to keep a shared tally of bytes held and its peak while metering,
 * plus a per-thread allocation count that runs regardless.
 */
#include "support/allocation_meter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Replacing the global operators is a test-program-only measure; they take memory from malloc, so
// GCC's new/free pairing check does not apply here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {

std::atomic<bool> metering{false};
std::atomic<int64_t> held_bytes{0};
std::atomic<int64_t> peak_bytes{0};
thread_local uint64_t thread_allocations = 0;

void count(void* p, int64_t sign) {
  if (!p || !metering.load(std::memory_order_relaxed)) return;
  // fetch_add returns the old total, so the change is added again: 100 held plus a 32-byte block
  // gives 132.
  int64_t now = held_bytes.fetch_add(sign * int64_t(malloc_usable_size(p)), std::memory_order_relaxed) +
                sign * int64_t(malloc_usable_size(p));
  int64_t peak = peak_bytes.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once another thread has stored a higher one.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

void* operator new(std::size_t n) {
  // malloc(0) may return null, which would pass for exhausted memory.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  ++thread_allocations;
  count(p, +1);
  return p;
}

void operator delete(void* p) noexcept {
  // Counted first, because the size is read from the live block.
  count(p, -1);
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace tavrin::test {

void start_metering() {
  held_bytes = 0;
  peak_bytes = 0;
  metering = true;
}

int64_t stop_metering() {
  metering = false;
  return peak_bytes.load();
}

uint64_t allocations_on_this_thread() { return thread_allocations; }

}  // namespace tavrin::test
