// Small values shared by the take storage sources (not part of the storage interface).
#pragma once

#include <cstdint>
#include <string>

#include "capture/take_state.hpp"

namespace tavrin::storage::take_rows {

// Times are unsigned in memory and signed 64-bit in SQLite.
inline int64_t as_signed(uint64_t value) { return static_cast<int64_t>(value); }

// The status of a take that is open from `started_at_ms`.
inline SessionStatus open_status(std::string id, uint64_t started_at_ms) {
  SessionStatus status;
  status.active = true;
  status.session_id = std::move(id);
  status.started_at_ms = started_at_ms;
  return status;
}

}  // namespace tavrin::storage::take_rows
