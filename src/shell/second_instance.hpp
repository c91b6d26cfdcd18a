// The guard against a second copy: the capture port 127.0.0.1:9001 already taken means another
// Tavrin runs, and the user decides whether this one opens anyway.
#pragma once

#include <cstdint>

namespace tavrin::shell {

inline constexpr uint16_t CAPTURE_PORT = 9001;

enum class PortProbe { Free, InUse, Unknown };

// Tries to listen on 127.0.0.1:port (SO_REUSEADDR, never SO_REUSEPORT) and closes at once.
PortProbe probe_port(uint16_t port);

// True when start-up may go on; asks the user when the port is in use (`can_ask` false:
// no display, the start goes on and says so in the log).
bool confirm_second_instance(bool can_ask, uint16_t port = CAPTURE_PORT);

}  // namespace tavrin::shell
