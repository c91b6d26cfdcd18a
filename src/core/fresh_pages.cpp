#include "core/fresh_pages.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <sys/mman.h>

namespace tavrin {

namespace {

constexpr std::size_t PAGE = 4096;
constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;
// Below this the threads cost more than the faults they share out.
constexpr std::size_t LEAST_BYTES = std::size_t{8} << 20;
constexpr std::size_t THREADS = 4;

}  // namespace

void touch_pages(void* block, std::size_t from, std::size_t to) {
  char* const bytes = static_cast<char*>(block);
  // An atomic or of nothing: one write access, and whatever the byte held stays.
  for (std::size_t at = from / PAGE * PAGE; at < to; at += PAGE)
    std::atomic_ref<char>(bytes[at]).fetch_or(0, std::memory_order_relaxed);
}

void advise_huge_pages(void* at, std::size_t bytes) {
  const auto from = reinterpret_cast<uintptr_t>(at);
  const uintptr_t begin = (from + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const uintptr_t end = (from + bytes) & ~(HUGE_PAGE - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // only advice
}

void ready_pages(void* at, std::size_t bytes) {
  if (at == nullptr || bytes < LEAST_BYTES) return;
  char* const block = static_cast<char*>(at);
  advise_huge_pages(at, bytes);
  const std::size_t share = (bytes / THREADS + PAGE - 1) / PAGE * PAGE;
  std::vector<std::jthread> helpers;
  for (std::size_t k = 1; k < THREADS && k * share < bytes; ++k)
    helpers.emplace_back([=] { touch_pages(block, k * share, std::min(bytes, (k + 1) * share)); });
  touch_pages(block, 0, std::min(bytes, share));
}

}  // namespace tavrin
