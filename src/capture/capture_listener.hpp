// The core's end of the control-surface link: a TCP server on 127.0.0.1:9001 that cuts each
// connection into lines, normalises them into events, lets one control-surface connection at a
// time feed capture, runs the take lifecycle and queues the events for the persistence worker.
// Nothing on this path stops capture: every failure is counted and kept as the last error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "capture/app_state.hpp"
#include "capture/connection_state.hpp"
#include "capture/event_channel.hpp"
#include "capture/metrics.hpp"
#include "capture/take_state.hpp"
#include "capture/telemetry_event.hpp"
#include "store/storage_state.hpp"

namespace tavrin::commands {
class EventSink;
}

namespace tavrin::capture_listener {

inline constexpr const char* LOG_TARGET = "tavrin_studio_lib::capture_listener";
inline constexpr const char* CAPTURE_HOST = "127.0.0.1";
inline constexpr uint16_t CAPTURE_PORT = 9001;
inline constexpr std::size_t READ_BUFFER_BYTES = 8'192;
// The longest line accepted, newline not counted.
inline constexpr std::size_t MAX_LINE_BYTES = 4'194'304;
// Another connection takes capture over only after the owner was silent longer than this.
inline constexpr uint64_t OWNER_HOLD_MS = 15'000;
inline constexpr std::chrono::seconds WATCHDOG_PERIOD{10};
inline constexpr const char* SPAWN_FAILED = "failed to spawn thread";

// What the capture threads remember between events, beside the shared state.
struct CaptureMemory {
  // A take whose stored set path was found absent, and when. With no set open, every event asks
  // whether the current take is anchored to a set file. Capture binds takes in memory as it
  // anchors them, but a command or another process may anchor the take in the library, so the
  // answer is read again after UNANCHORED_RECHECK rather than on every event.
  std::optional<std::string> unanchored_take;
  std::chrono::steady_clock::time_point checked_at{};
  // Empty takes that capture itself removed (the start-up take when the first set opens), each
  // with the take capture went on with, if any. Their events may still wait in the channel; the
  // worker stores them in that take (none: counted as dropped).
  std::map<std::string, std::optional<std::string>, std::less<>> removed_takes;
};
inline constexpr std::chrono::milliseconds UNANCHORED_RECHECK{1'000};

// The shared handles the capture threads hold: the very same values as AppState's, and the
// memory that the threads of one listener share.
struct CaptureHandles {
  Shared<ConnectionState> connection;
  Shared<RecentEvents> recent_events;
  Shared<SessionState> session;
  Shared<StorageState> storage;
  std::shared_ptr<BridgeMetrics> metrics;
  Shared<CaptureMemory> memory = make_shared_guarded<CaptureMemory>();
  std::shared_ptr<DerivedWork> derived;  // told of every take a stored batch touched
};

CaptureHandles handles_of(const AppState& app);

struct PeerAddress {
  std::string ip;
  uint16_t port = 0;
  std::string text() const;  // "IP:port"
  bool operator==(const PeerAddress&) const = default;
};

// Which connection feeds capture right now; one per listener, shared by its client threads.
struct CaptureOwner {
  std::optional<PeerAddress> peer;
  uint64_t last_seen_ms = 0;
};

// How the silence watchdog runs: every `period`, with its clock read `ahead_ms` ahead of the
// wall clock. Only tests set these, to see a silence close a take without waiting minutes.
struct WatchdogTiming {
  std::chrono::milliseconds period = WATCHDOG_PERIOD;
  uint64_t ahead_ms = 0;
};

// Starts the persistence worker, the silence watchdog and the listener thread (in that order)
// and returns once the listener has tried to bind: the bound port (useful with port 0), or 0
// when binding failed (then counted and kept as the last error; the worker and watchdog run on).
// Fails only with "failed to spawn thread". The threads are never joined, so `events` must live
// as long as the process.
std::expected<uint16_t, std::string> start_capture_listener(Shared<ConnectionState> connection,
                                                            Shared<RecentEvents> recent_events,
                                                            Shared<SessionState> session,
                                                            Shared<StorageState> storage, commands::EventSink& events,
                                                            std::shared_ptr<BridgeMetrics> metrics,
                                                            uint16_t port = CAPTURE_PORT,
                                                            WatchdogTiming watchdog = {},
                                                            std::shared_ptr<DerivedWork> derived = nullptr);

// Binds 127.0.0.1:`port` and accepts forever; `on_bound` hears the bound port, or 0 when the
// bind failed (then this returns).
void run_tcp_listener(const CaptureHandles& handles, EventSender sender, uint16_t port,
                      const std::function<void(uint16_t)>& on_bound);

// Reads one connection to its end, line by line, then frees capture ownership if it held it.
void serve_capture_client(int socket_fd, const PeerAddress& peer, const CaptureHandles& handles,
                          const EventSender& sender, const std::shared_ptr<Guarded<CaptureOwner>>& owner);

// Handles one complete line (without its newline).
void process_packet(std::string_view line, const PeerAddress& peer, const CaptureHandles& handles,
                    const EventSender& sender, Guarded<CaptureOwner>& owner);

// Cuts a decoded line to its outermost JSON object, or the message naming why it cannot.
std::expected<std::string_view, std::string> cut_json_object(std::string_view line);

// True when the first line of a connection reads like an HTTP request: such a connection is
// closed unread, so a web page cannot post telemetry to the capture port.
bool looks_like_http(std::string_view line);

// The owner gate for a normalised control-surface event; other sources always pass.
bool owner_gate(Guarded<CaptureOwner>& owner, const PeerAddress& peer, bool from_control_surface, uint64_t now_ms);
void release_owner(Guarded<CaptureOwner>& owner, const PeerAddress& peer);

// Offers one event to the channel without waiting; a full channel drops it and counts it.
void enqueue_event(const EventSender& sender, TavrinEvent event, BridgeMetrics& metrics);

}  // namespace tavrin::capture_listener
