// The test program's own operator new, which suites use to see what code allocates: the most bytes
// held at once while a meter runs, and how many allocations a thread made.
#pragma once

#include <cstdint>

namespace tavrin::test {

// Starts keeping the most bytes held at once by operator new (all threads), from zero.
void start_metering();
// Stops it and returns that peak.
int64_t stop_metering();

// Allocations operator new made on the calling thread since it started.
uint64_t allocations_on_this_thread();

}  // namespace tavrin::test
