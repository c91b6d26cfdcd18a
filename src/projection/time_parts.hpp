// A long take read in parts of its time at once, each part on a thread and connection of its own:
// reading its rows is most of the reading, and parts of (time, id) order joined in turn are that
// order whole.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.hpp"

namespace tavrin::storage {

// One part of a take's time: what is stamped after `after_ms` (when given) and at or before
// `up_to_ms` (when given).
struct TimePart {
  std::optional<int64_t> after_ms;
  std::optional<int64_t> up_to_ms;
};

// Takes of fewer events are read in one part; longer ones in a part per TIME_PART_EVENTS events,
// MOST_TIME_PARTS at most.
inline constexpr int64_t SPLIT_TIME_FROM = 20'000;
inline constexpr int64_t TIME_PART_EVENTS = 6'000;
inline constexpr int64_t MOST_TIME_PARTS = 4;

// The take's time between its first and last stored event.
struct TakeTimes {
  int64_t first_ms = 0;
  int64_t last_ms = 0;
};

// The parts of a take of `event_count` events, evenly between its first and last event, in time
// order, the first open below and the last above; one open part for a short take, or one with times
// that are not whole numbers. `times`, when given, receives the take's first and last time (only
// when it is parted).
std::expected<std::vector<TimePart>, std::string> take_time_parts(sqlite::Connection& db, std::string_view session_id,
                                                                  int64_t event_count,
                                                                  TakeTimes* times = nullptr);

}  // namespace tavrin::storage
