// A deadline no load reaches for what takes a second on a quiet machine, yet short enough that a
// test reports it long before ctest's own limit (900 s, tests/CMakeLists.txt) stops the process
// without a word. Waits end on
// their event first, so it costs nothing when things go right. Apart from waits.hpp so that the test
// program's window actions, which are built without GoogleTest, share it.
#pragma once

#include <chrono>

namespace tavrin::test {

inline constexpr std::chrono::seconds LONG_WAIT{120};

}  // namespace tavrin::test
