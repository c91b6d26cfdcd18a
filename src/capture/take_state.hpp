// The current take in memory: which stored take incoming telemetry is filed under. Callers hold
// the `session` lock of AppState around each operation and mirror changes to storage themselves.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tavrin {

inline constexpr const char* SYSTEM_TIME_ERROR = "System time error";
inline constexpr const char* SESSION_LOCK_FAILED = "Session state lock failed";

// A take as reported: a copy, never a view into the state.
struct SessionStatus {
  bool active = false;
  std::optional<std::string> session_id;
  std::optional<uint64_t> started_at_ms;
  std::optional<uint64_t> ended_at_ms;

  bool operator==(const SessionStatus&) const = default;
};

// Always the four keys "active", "session_id", "started_at_ms", "ended_at_ms", null when absent.
nlohmann::ordered_json to_json(const SessionStatus& status);

struct SessionState {
  bool active = false;
  std::optional<std::string> session_id;
  std::optional<uint64_t> started_at_ms;
  std::optional<uint64_t> ended_at_ms;
  std::optional<uint64_t> last_activity_ms;

  // Begins "session-<now>" unless a take is open (then nothing changes).
  std::expected<SessionStatus, std::string> start();
  // Ends the open take now; without an open take nothing changes.
  std::expected<SessionStatus, std::string> stop();
  // As `stop`, with the given end time stored unchanged.
  SessionStatus stop_at(uint64_t ended_at_ms);
  SessionStatus status() const;
  // Makes a stored take current, replacing whatever was current without ending it.
  SessionStatus restore_active(std::string session_id, uint64_t started_at_ms, uint64_t last_activity_ms);
};

namespace session {

// Wall-clock milliseconds since the Unix epoch; "System time error" for a clock set before it.
std::expected<uint64_t, std::string> system_time_ms();

}  // namespace session
}  // namespace tavrin
