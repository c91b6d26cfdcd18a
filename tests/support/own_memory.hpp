// This test process's own memory figures, for suites that prove a bound on what something holds.
#pragma once

#include <fstream>
#include <string>

namespace tavrin::test {

// A figure in kB from /proc/self/status ("VmRSS", "VmHWM"), -1 when missing.
inline long own_memory_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// Starts the peak resident figure (VmHWM) afresh, so a later peak is one step's own.
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace tavrin::test
