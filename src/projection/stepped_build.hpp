// Bringing a take's projection up to date beside capture: what a whole build writes is read on
// the read path, and written to the derived file in bounded steps (short transactions of ready
// rows) that take no storage lock, so the capture writer never waits for one whatever the take's
// size.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "capture/app_state.hpp"
#include "projection/give_way.hpp"

namespace tavrin::storage {

// Events (or rows of a whole build) written per step: a thousand rows cost 25-75 ms on a busy
// machine, and readers of the derived file see a step's rows at once.
inline constexpr int64_t PROJECTION_STEP_EVENTS = 1'000;
// Steps follow how long one takes: the first of PROJECTION_STEP_EVENTS_LEAST, then halved while
// one takes longer than twice the aim and doubled while one takes less than half of it, between
// PROJECTION_STEP_EVENTS_LEAST and PROJECTION_STEP_EVENTS. On a busy machine a thousand rows take
// tens of milliseconds; a few is the aim.
inline constexpr int64_t PROJECTION_STEP_EVENTS_LEAST = 100;
inline constexpr std::chrono::microseconds PROJECTION_STEP_AIM{4'000};

// Returns once the stored projection holds every event the take had when it was called (and is
// complete), or with the error of the step that failed ("SCHEMA_BUILD"). A build under way, begun
// by another reader or cut short by a crash, is carried on or begun again. Each step first gives
// `way` to capture.
std::expected<void, std::string> bring_projection_up_to_date(Guarded<StorageState>& storage,
                                                             std::string_view session_id, const GiveWay& way);

// A read's way to a current projection: nothing when it is current; else, with a worker running
// (`way.await_derived`), waits for the worker to bring it up to date and writes nothing; without
// one, brings it up to date itself as above.
std::expected<void, std::string> projection_ready_for_read(Guarded<StorageState>& storage,
                                                           std::string_view session_id, const GiveWay& way);

// With a worker running, a take whose stored projection is only behind (the take grew since its
// last step) is read as it stands, without waiting; else the take's projection is brought up to date
// (projection_ready_for_read). Then gives `way` to capture, and reads the take with `read`
// on a snapshot of its own. Another reader may begin building the take again between the two (a
// set snapshot arrived); `read` then answers none and the read waits for that build, driving it
// too, four times at most.
using BuiltTakeRead = std::function<std::expected<std::optional<std::string>, std::string>()>;
std::expected<std::string, std::string> read_built_take(Guarded<StorageState>& storage, std::string_view session_id,
                                                        const GiveWay& way, const BuiltTakeRead& read);

}  // namespace tavrin::storage
