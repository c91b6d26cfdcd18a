#include "capture/connection_state.hpp"

#include <spdlog/spdlog.h>

#include "capture/app_state.hpp"
#include "capture/take_state.hpp"
#include "commands/args.hpp"
#include "core/changed_line.hpp"

namespace tavrin::capture_listener {

namespace {

using ordered_json = nlohmann::ordered_json;

std::shared_ptr<spdlog::logger> logger() {
  auto named = spdlog::get("tavrin_studio_lib::capture_listener");
  return named ? named : spdlog::default_logger();
}

// Some(value) / None, with texts quoted, as in the command trace.
std::string optional_form(const std::optional<uint64_t>& value) {
  return value ? fmt::format("Some({})", *value) : "None";
}
std::string optional_form(const std::optional<std::string>& value) {
  return value ? fmt::format("Some({:?})", *value) : "None";
}

// Replies are built from outside text (paths, messages); never let a stray byte fail the reply.
commands::CommandResult reply(const ordered_json& value) {
  return commands::CommandReply{value.dump(-1, ' ', false, ordered_json::error_handler_t::replace)};
}

}  // namespace

bool is_connected(const std::optional<uint64_t>& last_heartbeat_ms, uint64_t now_ms) {
  if (!last_heartbeat_ms) return false;
  const uint64_t age = now_ms > *last_heartbeat_ms ? now_ms - *last_heartbeat_ms : 0;
  return age < CONNECTED_WINDOW_MS;
}

namespace {

// A clock that cannot be read (set before the epoch) shows the link as not connected.
bool connected_now(const std::optional<uint64_t>& last_heartbeat_ms, const std::expected<uint64_t, std::string>& now) {
  return now && is_connected(last_heartbeat_ms, *now);
}

}  // namespace

ConnectionStatus get_status(Guarded<ConnectionState>& connection) {
  const auto now = session::system_time_ms();
  std::lock_guard lock(connection.mutex);
  const ConnectionState& state = connection.value;
  return {connected_now(state.last_heartbeat_ms, now), state.last_heartbeat_ms, state.last_message,
          state.bridge_version, state.open_als_path};
}

ordered_json to_json(const ConnectionStatus& status) {
  auto optional = [](const auto& value) { return value ? ordered_json(*value) : ordered_json(nullptr); };
  ordered_json out = ordered_json::object();
  out["connected"] = status.connected;
  out["last_heartbeat_ms"] = optional(status.last_heartbeat_ms);
  out["last_message"] = optional(status.last_message);
  out["bridge_version"] = optional(status.bridge_version);
  out["open_als_path"] = optional(status.open_als_path);
  return out;
}

void register_connection_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("get_connection_status", [](const nlohmann::json&, commands::CommandEnv& env) {
    auto status = get_status(*env.app.connection);
    // Polled every second by the interface: a line only when the link changes (a new heartbeat
    // time alone is no change), so the log keeps what happened.
    static ChangedLine traced;
    if (traced.differs(fmt::format("{}|{}|{}|{}", status.connected, optional_form(status.last_message),
                                   optional_form(status.bridge_version), optional_form(status.open_als_path))))
      logger()->debug("COMMAND get_connection_status called -> connected: {}, last_heartbeat_ms: {}, last_message: {}",
                      status.connected, optional_form(status.last_heartbeat_ms), optional_form(status.last_message));
    return reply(to_json(status));
  });
  dispatcher.add("get_bridge_metrics", [](const nlohmann::json&, commands::CommandEnv& env) {
#ifdef TAVRIN_MEASURE_LOCK_HOLDS
    // The bench build adds what its storage lock timed, for the capture benchmarks.
    auto figures = to_json(env.app.metrics->snapshot());
    figures["storage_lock_longest_hold_ms"] = env.app.storage->mutex.longest_hold_ms();
    figures["capture_writer_longest_wait_ms"] = env.app.storage->mutex.longest_writer_wait_ms();
    return reply(figures);
#else
    return reply(to_json(env.app.metrics->snapshot()));
#endif
  });
  dispatcher.add("get_open_set_music", [](const nlohmann::json&, commands::CommandEnv& env) {
    const auto now = session::system_time_ms();
    OpenSetMusic music;
    {
      std::lock_guard lock(env.app.connection->mutex);
      music.connected = connected_now(env.app.connection->value.last_heartbeat_ms, now);
      music.music = env.app.connection->value.music;
    }
    return reply(to_json(music));
  });
}

}  // namespace tavrin::capture_listener
