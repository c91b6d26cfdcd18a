/*
 * Counts usable processors, preferring the affinity mask to the hardware count.
 */
#include "core/processors.hpp"

#include <sched.h>

#include <thread>

namespace tavrin {

std::optional<std::size_t> available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  // Zero here means the count is unknown, so the caller gets no value.
  const unsigned hardware = std::thread::hardware_concurrency();
  if (hardware > 0) return static_cast<std::size_t>(hardware);
  return std::nullopt;
}

}  // namespace tavrin
