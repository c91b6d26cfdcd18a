#pragma once

#include <cstdint>

#include "shell/second_instance.hpp"

namespace tavrin {

// Builds and runs the application; returns the process exit status when the event loop ends.
// Only test programs listen for telemetry on another port than Live's.
int run(int argc, char** argv, uint16_t capture_port = shell::CAPTURE_PORT);

}  // namespace tavrin
