#include "core/fresh_pages.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "core/processors.hpp"

namespace tavrin {

namespace {

constexpr std::size_t PAGE = 4096;
// Below this the threads cost more than the faults they share out.
constexpr std::size_t LEAST_BYTES = std::size_t{8} << 20;
constexpr std::size_t MOST_THREADS = 8;
// A thread's turn at the block.
constexpr std::size_t STEP_BYTES = std::size_t{2} << 20;

}  // namespace

void touch_pages(void* block, std::size_t from, std::size_t to) {
  char* const bytes = static_cast<char*>(block);
  // An atomic or of nothing: one write access, and whatever the byte held stays.
  for (std::size_t at = from / PAGE * PAGE; at < to; at += PAGE)
    std::atomic_ref<char>(bytes[at]).fetch_or(0, std::memory_order_relaxed);
}

void ready_pages(void* at, std::size_t bytes) {
  if (at == nullptr || bytes < LEAST_BYTES) return;
  char* const block = static_cast<char*>(at);
  // Steps handed out in turn, not a fixed share each: part of a block may be touched already (made
  // ready beside the reads), and a thread whose share it was would sit idle while another faults.
  std::atomic<std::size_t> next = 0;
  const auto touch = [&] {
    for (std::size_t from; (from = next.fetch_add(STEP_BYTES)) < bytes;)
      touch_pages(block, from, std::min(bytes, from + STEP_BYTES));
  };
  {
    std::vector<std::jthread> helpers;
    // Every processor: the faults are the kernel's work, over in a moment, and nothing waits on
    // anything else meanwhile.
    const std::size_t steps = (bytes + STEP_BYTES - 1) / STEP_BYTES;
    const std::size_t threads = std::min({available_processors().value_or(4), MOST_THREADS, steps});
    for (std::size_t k = 1; k < threads; ++k) helpers.emplace_back(touch);
    touch();
  }
}

}  // namespace tavrin
