/*
 * One flag links the threads that free large replies to the call that trims, so repeated requests
 * collapse into one trim.
 */
#include "shell/freed_memory.hpp"

#include <atomic>

namespace tavrin::shell {
namespace {

std::atomic<bool> give_back_asked{false};

}  // namespace

void give_back_freed_memory(std::size_t bytes) {
  if (bytes >= LARGE_REPLY_BYTES) give_back_asked.store(true, std::memory_order_relaxed);
}

bool give_back_if_asked() {
  // Clearing the flag before trimming keeps a request made meanwhile for the next call.
  if (!give_back_asked.exchange(false, std::memory_order_relaxed)) return false;
  ::malloc_trim(0);
  return true;
}

}  // namespace tavrin::shell
