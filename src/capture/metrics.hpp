// Capture counters shared by the listener, its client threads and the persistence worker. The
// counters are atomics (no lock); only the last error text sits behind its own mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tavrin {

struct BridgeMetricsSnapshot {
  uint64_t packets_received = 0;
  uint64_t malformed_packets = 0;
  uint64_t dropped_packets = 0;
  uint64_t events_queued = 0;
  uint64_t events_persisted = 0;
  uint64_t events_emitted = 0;
  uint64_t queue_depth = 0;
  std::optional<uint64_t> last_event_ms;
  std::optional<std::string> last_error;
  uint64_t protected_dropped = 0;
  uint64_t session_discarded = 0;
  uint64_t panics_recovered = 0;
  uint64_t oversized_packets = 0;
  bool capture_port_conflict = false;

  bool operator==(const BridgeMetricsSnapshot&) const = default;
};

// Keys in the order of the fields above.
nlohmann::ordered_json to_json(const BridgeMetricsSnapshot& snapshot);

struct BridgeMetrics {
  std::atomic<uint64_t> packets_received{0};
  std::atomic<uint64_t> malformed_packets{0};
  std::atomic<uint64_t> dropped_packets{0};
  std::atomic<uint64_t> events_queued{0};
  std::atomic<uint64_t> events_persisted{0};
  std::atomic<uint64_t> events_emitted{0};
  // Raised after a send succeeds and lowered by the worker, so it can dip below zero briefly.
  std::atomic<int64_t> queue_depth{0};
  // Queued events the worker has done with (stored, or counted as dropped): with events_queued,
  // what a quitting program still has to store.
  std::atomic<uint64_t> events_handled{0};
  std::atomic<uint64_t> last_event_ms{0};  // 0 = none yet
  std::atomic<uint64_t> protected_dropped{0};
  std::atomic<uint64_t> session_discarded{0};
  std::atomic<uint64_t> panics_recovered{0};
  std::atomic<uint64_t> oversized_packets{0};
  std::atomic<bool> capture_port_conflict{false};

  void set_last_error(std::string text);
  std::optional<std::string> last_error() const;
  // Reads each counter in turn (not one consistent cut); never fails.
  BridgeMetricsSnapshot snapshot() const;

 private:
  mutable std::mutex last_error_mutex_;
  std::optional<std::string> last_error_;
};

// Events waiting in the capture queue beyond which long reads give way to the writer: a quarter
// of the queue's 4,096. The other three quarters (0.3 s of a fast stream) cover what a read
// already under way still holds the lock or the processor for, so the queue drains before it
// fills; a lower mark would stall reads on the ordinary bursts the writer takes in one batch.
inline constexpr int64_t CAPTURE_BEHIND_EVENTS = 1'024;

// More than CAPTURE_BEHIND_EVENTS events wait for the capture writer.
bool capture_is_behind(const BridgeMetrics& metrics);

}  // namespace tavrin
