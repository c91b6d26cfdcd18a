// The one consumer of the capture channel: stores events in batches, records the set each event
// reports, starts set-identity linking for saved or snapshotted takes, keeps the newest events in
// memory and tells the interface ("tavrin-events", "tavrin-capture-activity").
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "capture/als_identity.hpp"
#include "capture/capture_listener.hpp"
#include "capture/event_stage.hpp"
#include "capture/events_batch.hpp"

namespace tavrin::capture_listener {

inline constexpr std::size_t MAX_BATCH = 256;
// Full batches that waited together are stored in one turn of the storage lock, in one
// transaction, up to this many.
inline constexpr std::size_t BATCHES_PER_TURN = 8;
inline constexpr std::size_t RECENT_EVENTS_CAP = 50'000;
// The recent-events buffer is also held under this many bytes (oldest dropped first), so a
// stream of large snapshots cannot grow memory without bound.
inline constexpr std::size_t RECENT_EVENTS_MAX_BYTES = 64ull * 1024 * 1024;
inline constexpr const char* EVENTS_EVENT = "tavrin-events";
inline constexpr const char* ACTIVITY_EVENT = "tavrin-capture-activity";

struct CaptureActivity {
  uint64_t saved_at_ms = 0;
  std::string session_id;
  std::string title;
};

nlohmann::ordered_json to_json(const CaptureActivity& activity);

// Link jobs of a stored batch: one per take, in order of first appearance; a later save of the
// same take replaces a pending job, a later snapshot is dropped.
std::vector<als_identity::LinkJob> collect_link_jobs(const std::vector<TavrinEvent>& batch, const StorageState& storage);

// The newest stored, creative, readable event of the batch as an activity, if any.
std::optional<CaptureActivity> capture_activity(const std::vector<TavrinEvent>& batch, uint64_t now_ms);

// Appends copies of the batch and trims the buffer to the newest RECENT_EVENTS_CAP events and
// RECENT_EVENTS_MAX_BYTES bytes.
void append_recent_events(RecentEvents& recent, const std::vector<TavrinEvent>& batch,
                          std::size_t max_events = RECENT_EVENTS_CAP, std::size_t max_bytes = RECENT_EVENTS_MAX_BYTES);

// As the program quits: waits until every event queued before the call has been stored (or
// refused by the library), however long a backlog takes, telling `left` how many remain every
// QUIT_PROGRESS_EVERY. `forced` is asked every few milliseconds; once it says yes (the user
// insisted on quitting) the wait ends and the log says how many captured events are lost.
// Returns that number (0 when all were stored).
uint64_t finish_capture(const BridgeMetrics& metrics, const std::function<void(uint64_t left)>& left,
                        const std::function<bool()>& forced);
inline constexpr std::chrono::milliseconds QUIT_PROGRESS_EVERY{1'000};

// Carries {"left": N} to the window while a quitting program stores what capture took in; 0 once
// everything is stored.
inline constexpr const char* QUIT_PROGRESS_EVENT = "tavrin-quit-progress";
// The `left` of a quitting program: a line in the log and the event to the window.
std::function<void(uint64_t left)> tell_quit_progress(commands::EventSink& events);

// Runs until every sender is gone.
void run_persistence_worker(EventReceiver receiver, const CaptureHandles& handles, commands::EventSink& events);

// What the worker does with one turn's batches: the program stores them (persist_batches).
using StoreTurn = std::function<void(std::span<std::vector<TavrinEvent>> batches)>;

// The worker's two loops: a thread of its own (named "capture-drain") moves events off the channel
// into `stage` as they come, whatever `store` is doing, while this thread takes them from the
// stage and hands them to `store` a turn at a time: one batch of up to MAX_BATCH events, or up to
// BATCHES_PER_TURN full ones and what follows them when that many wait. Returns once every sender
// is gone and everything staged was handed on.
void run_staged_worker(EventReceiver receiver, EventStage& stage, BridgeMetrics& metrics, const StoreTurn& store);

// One cycle on already-collected batches (the steps after taking the events off the channel):
// stored in one turn of the storage lock and one transaction, then each batch is kept in memory
// and sent to the interface on its own. `writer` keeps the connection and the takes' action
// cursors from one turn to the next (the worker keeps one for its life); without it each batch
// opens a connection of its own and is stored alone.
void persist_batches(std::span<std::vector<TavrinEvent>> batches, const CaptureHandles& handles,
                     commands::EventSink& events, storage::BatchWriter* writer = nullptr);
void persist_batch(std::vector<TavrinEvent>& batch, const CaptureHandles& handles, commands::EventSink& events,
                   storage::BatchWriter* writer = nullptr);

}  // namespace tavrin::capture_listener
