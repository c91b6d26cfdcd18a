// The test program's window actions live in a library of their own, loaded only when the test
// program is given actions (TAVRIN_TEST_ACTIONS).
#pragma once

#include <cstdint>

inline constexpr const char* WINDOW_ACTIONS_LIBRARY = "libtavrin_test_window_actions.so";
inline constexpr const char* WINDOW_ACTIONS_ENTRY = "tavrin_test_window_actions";

// Queues the actions of `script` ("a; b; ...") to run one after another once the page is up;
// live-sim sends to `capture_port`.
extern "C" void tavrin_test_window_actions(const char* script, uint16_t capture_port);
