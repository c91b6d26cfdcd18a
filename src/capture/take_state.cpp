/*
 * Holds the state changes of the take kept in memory and its JSON form. Starting and stopping read
 * the wall clock first and touch the fields only once that has succeeded, so a clock error leaves
 * the current take as it was.
 */
#include "capture/take_state.hpp"

#include <chrono>
#include <ctime>

#include <nlohmann/json.hpp>

namespace tavrin {

namespace session {

std::expected<uint64_t, std::string> system_time_ms() {
  timespec now{};
  // A negative second count would wrap to a huge value when cast to unsigned, so it is refused
  // here.
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return std::unexpected(SYSTEM_TIME_ERROR);
  // Fractions of a millisecond are cut off: 1 s and 999,999,999 ns give 1999.
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1'000'000;
}

}  // namespace session

// The keys come out in the order they are assigned here, since `ordered_json` keeps insertion
// order.
nlohmann::ordered_json to_json(const SessionStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["active"] = status.active;
  out["session_id"] = status.session_id ? nlohmann::ordered_json(*status.session_id) : nullptr;
  out["started_at_ms"] = status.started_at_ms ? nlohmann::ordered_json(*status.started_at_ms) : nullptr;
  out["ended_at_ms"] = status.ended_at_ms ? nlohmann::ordered_json(*status.ended_at_ms) : nullptr;
  return out;
}

std::expected<SessionStatus, std::string> SessionState::start() {
  if (active) return status();
  auto now = session::system_time_ms();
  if (!now) return std::unexpected(now.error());
  session_id = "session-" + std::to_string(*now);
  started_at_ms = *now;
  ended_at_ms.reset();
  last_activity_ms = *now;
  active = true;
  return status();
}

std::expected<SessionStatus, std::string> SessionState::stop() {
  if (!active) return status();
  auto now = session::system_time_ms();
  if (!now) return std::unexpected(now.error());
  return stop_at(*now);
}

SessionStatus SessionState::stop_at(uint64_t end_ms) {
  // A take that has already ended keeps its first end time; the id and start stay set, so the
  // status still names it.
  if (active) {
    active = false;
    ended_at_ms = end_ms;
  }
  return status();
}

SessionStatus SessionState::status() const { return {active, session_id, started_at_ms, ended_at_ms}; }

SessionStatus SessionState::restore_active(std::string id, uint64_t start_ms, uint64_t last_activity) {
  active = true;
  session_id = std::move(id);
  started_at_ms = start_ms;
  last_activity_ms = last_activity;
  ended_at_ms.reset();
  return status();
}

}  // namespace tavrin
