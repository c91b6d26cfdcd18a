// What the latest events said about the live control-surface link, and the commands that show it
// and the capture counters to the interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "capture/open_set_music.hpp"

namespace tavrin {
template <class T>
struct Guarded;
}
namespace tavrin::commands {
class Dispatcher;
}

namespace tavrin::capture_listener {

// A heartbeat younger than this keeps the link connected.
inline constexpr uint64_t CONNECTED_WINDOW_MS = 5'000;
inline constexpr const char* CONNECTION_LOCK_FAILED = "Connection state lock failed";

// One value behind the `connection` mutex of AppState; written by the capture side.
struct ConnectionState {
  std::optional<uint64_t> last_heartbeat_ms;
  std::optional<uint64_t> bridge_stopped_at_ms;
  SetMusic music;
  std::optional<std::string> last_message;
  std::optional<std::string> bridge_version;
  std::optional<std::string> open_als_path;
  std::optional<std::string> take_als_path;
  std::optional<std::string> saved_als_path;
  bool reconnect_pending = false;
};

struct ConnectionStatus {
  bool connected = false;
  std::optional<uint64_t> last_heartbeat_ms;
  std::optional<std::string> last_message;
  std::optional<std::string> bridge_version;
  std::optional<std::string> open_als_path;

  bool operator==(const ConnectionStatus&) const = default;
};

// Connected when a heartbeat arrived less than 5,000 ms before `now_ms` (a heartbeat stamped in
// the future counts as 0 ms old).
bool is_connected(const std::optional<uint64_t>& last_heartbeat_ms, uint64_t now_ms);

// A copy taken under the lock, with `connected` computed against the wall clock.
ConnectionStatus get_status(Guarded<ConnectionState>& connection);

nlohmann::ordered_json to_json(const ConnectionStatus& status);

// get_connection_status, get_bridge_metrics and get_open_set_music.
void register_connection_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::capture_listener
