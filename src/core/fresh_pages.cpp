#include "core/fresh_pages.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tavrin {

namespace {

constexpr std::size_t PAGE = 4096;
// Below this the threads cost more than the faults they share out.
constexpr std::size_t LEAST_BYTES = std::size_t{8} << 20;
constexpr std::size_t THREADS = 4;

// Bytes [from, to) of the block, a page apart.
void touch(char* block, std::size_t from, std::size_t to) {
  // An atomic or of nothing: one write access (a read first would fault the page twice), and
  // whatever the byte held stays.
  for (std::size_t at = from; at < to; at += PAGE) std::atomic_ref<char>(block[at]).fetch_or(0, std::memory_order_relaxed);
}

}  // namespace

void ready_pages(void* at, std::size_t bytes) {
  if (at == nullptr || bytes < LEAST_BYTES) return;
  char* const block = static_cast<char*>(at);
  const std::size_t share = (bytes / THREADS + PAGE - 1) / PAGE * PAGE;
  std::vector<std::jthread> helpers;
  for (std::size_t k = 1; k < THREADS && k * share < bytes; ++k)
    helpers.emplace_back([=] { touch(block, k * share, std::min(bytes, (k + 1) * share)); });
  touch(block, 0, std::min(bytes, share));
}

}  // namespace tavrin
