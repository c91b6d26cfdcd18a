// The background worker of derived data as the program runs it: the parts it keeps for every take,
// in order (the projection first; the edit counts read it), started before capture and stopped as
// the program ends. A further per-take part is registered in `derived_parts`.
#pragma once

#include <chrono>
#include <vector>

#include "capture/app_state.hpp"
#include "projection/derived_worker.hpp"

namespace tavrin {

std::vector<storage::DerivedPart> derived_parts();

// The program's answer to "is capture storing?" for the worker: a storing turn is under way or
// events wait for one. Swept first builds and counts go on between turns.
bool capture_storing(const BridgeMetrics& metrics);

// Nothing was stored within the last second. Memory is given back only then: giving it back holds
// the allocator's lock, and a writer inside its turn would wait for it.
bool capture_quiet(const BridgeMetrics& metrics);

// Sets `app.derived` (so reads wait for the worker instead of writing) and starts the worker on
// the library `app.storage` is configured for.
void start_derived_worker(AppState& app);

// Stops it after its current step; an ending program waits `most` at most.
void stop_derived_worker(std::chrono::milliseconds most);

}  // namespace tavrin
