// The way long reads of the commands give to capture: they wait while the capture queue is
// behind, so a reader never costs captured events.
#pragma once

#include "commands/dispatcher.hpp"
#include "projection/give_way.hpp"

namespace tavrin::commands {

storage::GiveWay give_way_to_capture(const CommandEnv& env);

}  // namespace tavrin::commands
