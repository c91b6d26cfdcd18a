#pragma once

namespace tavrin {

// Builds and runs the application; returns the process exit status when the event loop ends.
int run(int argc, char** argv);

}  // namespace tavrin
