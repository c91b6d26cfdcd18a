// This test process's own memory figures, for suites that prove a bound on what something holds.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace tavrin::test {

// A figure in kB from /proc/self/status ("VmRSS", "VmHWM"), -1 when missing.
inline long own_memory_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// Pages of [at, at + bytes) in memory (the pages it overlaps), SIZE_MAX when the system cannot say.
inline std::size_t resident_pages(const void* at, std::size_t bytes) {
  const std::size_t page = 4096;
  const auto from = reinterpret_cast<uintptr_t>(at) / page * page;
  const std::size_t pages = (reinterpret_cast<uintptr_t>(at) + bytes - from + page - 1) / page;
  std::vector<unsigned char> in(pages);
  if (::mincore(reinterpret_cast<void*>(from), pages * page, in.data()) != 0) return SIZE_MAX;
  std::size_t n = 0;
  for (unsigned char r : in) n += r & 1;
  return n;
}

// Starts the peak resident figure (VmHWM) afresh, so a later peak is one step's own.
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace tavrin::test
