/*
 * Turns the live capture counters into something to show: snapshot() copies the atomics one by one
 * into a plain struct, and to_json writes that struct out. The last error is text, so its writer
 * and reader share one mutex. The queue test reads a single atomic and takes no lock.
 */
#include "capture/metrics.hpp"

#include <nlohmann/json.hpp>

#include "capture/event_channel.hpp"

namespace tavrin {

void BridgeMetrics::set_last_error(std::string text) {
  std::lock_guard lock(last_error_mutex_);
  last_error_ = std::move(text);
}

std::optional<std::string> BridgeMetrics::last_error() const {
  std::lock_guard lock(last_error_mutex_);
  return last_error_;
}

// Ties the mark to the channel's real size: 1,024 * 4 = 4,096, so changing only one of them stops
// the build.
static_assert(CAPTURE_BEHIND_EVENTS * 4 == capture_listener::EVENT_CHANNEL_CAPACITY);

bool capture_is_behind(const BridgeMetrics& metrics) {
  // Relaxed is enough, as one number is compared and no other data hangs on it. A depth of 1,024
  // is not yet behind, 1,025 is.
  return metrics.queue_depth.load(std::memory_order_relaxed) > CAPTURE_BEHIND_EVENTS;
}

BridgeMetricsSnapshot BridgeMetrics::snapshot() const {
  BridgeMetricsSnapshot out;
  out.packets_received = packets_received.load();
  out.malformed_packets = malformed_packets.load();
  out.dropped_packets = dropped_packets.load();
  out.events_queued = events_queued.load();
  out.events_persisted = events_persisted.load();
  out.events_emitted = events_emitted.load();
  const int64_t depth = queue_depth.load();
  // Cast straight to unsigned, a brief depth of -1 would show as 18,446,744,073,709,551,615, so it
  // reads as 0.
  out.queue_depth = depth > 0 ? static_cast<uint64_t>(depth) : 0;
  if (const uint64_t last = last_event_ms.load(); last != 0) out.last_event_ms = last;
  // Locks the error mutex, which is not recursive: never call snapshot() with it held.
  out.last_error = last_error();
  out.protected_dropped = protected_dropped.load();
  out.session_discarded = session_discarded.load();
  out.panics_recovered = panics_recovered.load();
  out.oversized_packets = oversized_packets.load();
  out.capture_port_conflict = capture_port_conflict.load();
  return out;
}

nlohmann::ordered_json to_json(const BridgeMetricsSnapshot& s) {
  using ordered_json = nlohmann::ordered_json;
  ordered_json out = ordered_json::object();
  out["packets_received"] = s.packets_received;
  out["malformed_packets"] = s.malformed_packets;
  out["dropped_packets"] = s.dropped_packets;
  out["events_queued"] = s.events_queued;
  out["events_persisted"] = s.events_persisted;
  out["events_emitted"] = s.events_emitted;
  out["queue_depth"] = s.queue_depth;
  out["last_event_ms"] = s.last_event_ms ? ordered_json(*s.last_event_ms) : ordered_json(nullptr);
  out["last_error"] = s.last_error ? ordered_json(*s.last_error) : ordered_json(nullptr);
  out["protected_dropped"] = s.protected_dropped;
  out["session_discarded"] = s.session_discarded;
  out["panics_recovered"] = s.panics_recovered;
  out["oversized_packets"] = s.oversized_packets;
  out["capture_port_conflict"] = s.capture_port_conflict;
  return out;
}

}  // namespace tavrin
