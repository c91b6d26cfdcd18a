/*
 * Builds a check that keeps its own copy of the metrics pointer, not of `env`.
 */
#include "commands/give_way_to_capture.hpp"

#include "capture/app_state.hpp"

namespace tavrin::commands {

storage::GiveWay give_way_to_capture(const CommandEnv& env) {
  return {.capture_behind = [metrics = env.app.metrics] { return capture_is_behind(*metrics); }};
}

}  // namespace tavrin::commands
