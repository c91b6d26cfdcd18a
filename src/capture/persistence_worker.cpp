#include "capture/persistence_worker.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <pthread.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "capture/capture_log.hpp"

#include "capture/event_catalog.hpp"
#include "capture/events_batch.hpp"
#include "capture/take_links.hpp"
#include "capture/take_store.hpp"
#include "commands/dispatcher.hpp"

namespace tavrin::capture_listener {
namespace {

std::shared_ptr<spdlog::logger> logger() { return capture_listener::target_logger(LOG_TARGET); }

bool is_als_path(const std::optional<std::string>& path) {
  if (!path || path->size() < 4) return false;
  std::string tail = path->substr(path->size() - 4);
  for (auto& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".als";
}

std::optional<als_identity::LinkTrigger> trigger_of(std::string_view type) {
  if (type == "project_saved") return als_identity::LinkTrigger::Saved;
  if (type == "set_snapshot" || type == "session_snapshot" || type == "live_set_snapshot")
    return als_identity::LinkTrigger::Snapshot;
  return std::nullopt;
}

constexpr std::chrono::milliseconds BATCH_RETRY_PAUSE{500};
// A library busy with another connection's write (a backup, a second copy, a long rebuild) is
// waited out: the batch is tried again after a pause that grows to BUSY_PAUSE_MAX.
constexpr std::chrono::milliseconds BUSY_PAUSE_FIRST{20};
constexpr std::chrono::milliseconds BUSY_PAUSE_MAX{500};

// Events of the turn being written, for the log's word on a busy library.
std::atomic<size_t> g_in_turn{0};

// A take can be removed while its events still wait in the queue (the empty start-up take is
// dropped when the first set is captured). Its events can no longer be stored, and one of them
// must not make the whole batch fail: they are taken out and counted as dropped.
size_t set_aside_events_of_removed_takes(std::vector<TavrinEvent>& batch, const StorageState& storage) {
  std::vector<std::string> removed;
  for (const auto& event : batch) {
    if (!event.session_id || std::find(removed.begin(), removed.end(), *event.session_id) != removed.end()) continue;
    auto exists = storage::session_exists(storage, *event.session_id);
    if (exists && !*exists) removed.push_back(*event.session_id);
  }
  if (removed.empty()) return 0;
  size_t before = batch.size();
  std::erase_if(batch, [&](const TavrinEvent& e) {
    return e.session_id && std::find(removed.begin(), removed.end(), *e.session_id) != removed.end();
  });
  return before - batch.size();
}

// Events of takes that capture removed on purpose (see CaptureMemory::removed_takes) were sent
// before the open set was known, or raced its removal: they go to the take capture went on with
// (where the removed take's stored "bridge_started" went too); without one they count as
// dropped. Called under the storage lock, as the removal is.
void hand_over_events_of_removed_takes(std::vector<TavrinEvent>& batch, Guarded<CaptureMemory>& memory,
                                       BridgeMetrics& metrics) {
  std::lock_guard lock(memory.mutex);
  const auto& removed = memory.value.removed_takes;
  if (removed.empty()) return;
  // The take an event of a removed take goes to; none when there is none. An heir may have gone
  // the same way in turn.
  auto heir_of = [&](std::string take) -> std::optional<std::string> {
    for (size_t step = 0; step <= removed.size(); ++step) {
      auto gone = removed.find(take);
      if (gone == removed.end()) return take;
      if (!gone->second) return std::nullopt;
      take = *gone->second;
    }
    return std::nullopt;
  };
  size_t kept = 0;
  for (size_t i = 0; i < batch.size(); ++i) {
    auto& event = batch[i];
    if (event.session_id && removed.contains(*event.session_id)) {
      event.session_id = heir_of(*event.session_id);
      if (!event.session_id) continue;
    }
    if (kept != i) batch[kept] = std::move(event);
    ++kept;
  }
  if (kept < batch.size()) metrics.dropped_packets.fetch_add(batch.size() - kept);
  batch.erase(batch.begin() + static_cast<std::ptrdiff_t>(kept), batch.end());
}

size_t events_with_a_take(const std::vector<TavrinEvent>& batch) {
  return static_cast<size_t>(
      std::count_if(batch.begin(), batch.end(), [](const TavrinEvent& e) { return e.session_id.has_value(); }));
}

size_t events_with_a_take(std::span<std::vector<TavrinEvent>> batches) {
  size_t n = 0;
  for (const auto& batch : batches) n += events_with_a_take(batch);
  return n;
}

// The events whose set (take, name, path) the library should remember: each distinct one once,
// in the order of its last report. Live repeats the open set on every event, and remembering is
// the same whether done once or many times in a row, so the last state is what it would be.
std::vector<const TavrinEvent*> sets_reported(const std::vector<TavrinEvent>& batch) {
  std::vector<const TavrinEvent*> reported;
  for (auto event = batch.rbegin(); event != batch.rend(); ++event) {
    if (!event->session_id || (!event->project_name && !event->project_path)) continue;
    bool later = std::any_of(reported.begin(), reported.end(), [&](const TavrinEvent* seen) {
      return seen->session_id == event->session_id && seen->project_name == event->project_name &&
             seen->project_path == event->project_path;
    });
    if (!later) reported.push_back(&*event);
  }
  std::reverse(reported.begin(), reported.end());
  return reported;
}

using TurnIds = std::vector<storage::BatchIds>;

// Batches a turn stores with the worker's writer go in one transaction; without a writer, each
// batch opens a connection of its own.
std::expected<TurnIds, std::string> save_turn(const StorageState& storage, std::span<std::vector<TavrinEvent>> batches,
                                              storage::BatchWriter* writer) {
  if (writer) return storage::save_event_batches(storage, batches, *writer);
  TurnIds ids;
  for (const auto& batch : batches) {
    auto stored = storage::save_events_batch(storage, batch);
    if (!stored) return std::unexpected(stored.error());
    ids.push_back(std::move(*stored));
  }
  return ids;
}

// Writes the batches until they are stored, or fails for a reason other than a busy library twice.
std::expected<TurnIds, std::string> write_batches(std::span<std::vector<TavrinEvent>> batches,
                                                  const CaptureHandles& handles, storage::BatchWriter* writer) {
  auto& metrics = *handles.metrics;
  auto pause = BUSY_PAUSE_FIRST;
  auto busy_since = std::chrono::steady_clock::time_point{};
  bool retried = false;
  while (true) {
    std::chrono::milliseconds wait{0};
    {
      std::lock_guard lock(handles.storage->mutex);
      const auto& storage = handles.storage->value;
      for (auto& batch : batches) hand_over_events_of_removed_takes(batch, *handles.memory, metrics);
      g_in_turn.store(events_with_a_take(batches));
      auto ids = save_turn(storage, batches, writer);
      if (ids) {
        if (busy_since != std::chrono::steady_clock::time_point{})
          logger()->info("Event batch stored after the library was busy for {} ms",
                         std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                               busy_since)
                             .count());
        return ids;
      }
      if (sqlite::is_busy_error(ids.error())) {
        if (busy_since == std::chrono::steady_clock::time_point{}) {
          busy_since = std::chrono::steady_clock::now();
          logger()->warn("Library busy; keeping {} event(s) until they are stored -> {}", g_in_turn.load(),
                         ids.error());
        }
        wait = pause;
        pause = std::min(pause * 2, BUSY_PAUSE_MAX);
      } else if (retried) {
        return ids;
      } else {
        retried = true;
        logger()->warn("Event batch write failed; trying it once more -> {}", ids.error());
        size_t orphans = 0;
        for (auto& batch : batches) orphans += set_aside_events_of_removed_takes(batch, storage);
        if (orphans > 0) {
          logger()->warn("{} event(s) of a take that no longer exists were dropped", orphans);
          metrics.dropped_packets.fetch_add(orphans);
        } else {
          wait = BATCH_RETRY_PAUSE;
        }
      }
    }
    // Paused outside the storage lock: commands go on while the library is busy.
    std::this_thread::sleep_for(wait);
  }
}

// How often the worker of derived data passes over a take capture keeps storing into: each pass
// lists every take and reads what was stored since the last, and at forty batches a second those
// passes took more of the processor than the capture writer.
constexpr std::chrono::milliseconds DERIVED_PASS_PACE{1'000};

// The takes the stored batch touched, each once, for the worker of derived data.
void tell_derived_work(const std::vector<TavrinEvent>& batch, DerivedWork& derived) {
  const std::string* last = nullptr;
  for (const auto& event : batch) {
    if (!event.id || !event.session_id || (last && *last == *event.session_id)) continue;
    last = &*event.session_id;
    derived.stored(*last, DERIVED_PASS_PACE);
  }
}

// Steps 3 to 8 of a cycle, for every batch of the turn.
void store_batches(std::span<std::vector<TavrinEvent>> batches, const CaptureHandles& handles,
                   storage::BatchWriter* writer) {
  auto& metrics = *handles.metrics;
  auto ids = write_batches(batches, handles, writer);
  if (!ids && batches.size() > 1) {
    // Batches stored together fail together: alone, only the batch at fault is lost.
    logger()->warn("Storing {} batches together failed; storing them one by one -> {}", batches.size(), ids.error());
    for (auto& batch : batches) store_batches(std::span(&batch, 1), handles, writer);
    return;
  }
  if (!ids) {
    logger()->error("FAILED TO PERSIST EVENT BATCH -> {}", ids.error());
    metrics.set_last_error(ids.error());
    metrics.dropped_packets.fetch_add(events_with_a_take(batches));
    g_in_turn.store(0);
    return;
  }
  g_in_turn.store(0);
  std::lock_guard lock(handles.storage->mutex);
  const auto& storage = handles.storage->value;
  for (size_t b = 0; b < batches.size() && b < ids->size(); ++b) {
    auto& batch = batches[b];
    const auto& batch_ids = (*ids)[b];
    for (size_t i = 0; i < batch.size() && i < batch_ids.size(); ++i) {
      if (!batch_ids[i]) continue;
      batch[i].id = batch_ids[i];
      metrics.events_persisted.fetch_add(1);
    }
    for (const auto* event : sets_reported(batch)) {
      // Through the writer's connection when there is one: a commit of another connection, as a
      // fresh one for every heartbeat naming the set, had the writer read its pages again (from
      // the disk once dropped from memory) inside each of its next turns.
      auto remembered = writer && writer->connection
                            ? storage::remember_ableton_project(*writer->connection, *event->session_id,
                                                                event->project_name, event->project_path)
                            : storage::remember_ableton_project(storage, *event->session_id, event->project_name,
                                                                event->project_path);
      if (!remembered) {
        logger()->error("FAILED TO REMEMBER ABLETON PROJECT -> {}", remembered.error());
        metrics.set_last_error(remembered.error());
      }
    }
    if (handles.derived) tell_derived_work(batch, *handles.derived);
    for (auto& job : collect_link_jobs(batch, storage)) {
      try {
        als_identity::start_als_link(std::move(job));
      } catch (const std::system_error&) {
        metrics.set_last_error(
            "Could not start linking a take to its saved set (no thread available); it links at the next save");
      }
    }
  }
}

// Steps 9 to 12 of a cycle for one stored batch.
void pass_on_batch(std::vector<TavrinEvent>& batch, const CaptureHandles& handles, commands::EventSink& events) {
  auto& metrics = *handles.metrics;
  {
    std::lock_guard lock(handles.recent_events->mutex);
    append_recent_events(handles.recent_events->value, batch);
  }
  const uint64_t now = storage::now_ms();
  auto activity = events.has_listener(ACTIVITY_EVENT) ? capture_activity(batch, now) : std::nullopt;
  if (activity) {
    try {
      events.emit(ACTIVITY_EVENT, to_json(*activity).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception& failure) {
      logger()->error("Failed to emit capture confirmation: {}", failure.what());
    }
  }
  try {
    // Counted as emitted either way: an event nobody listens to is delivered to nobody.
    if (events.has_listener(EVENTS_EVENT)) events.emit(EVENTS_EVENT, serialize_events(batch));
  } catch (const std::exception& failure) {
    logger()->error("Failed to emit tavrin-events: {}", failure.what());
    metrics.set_last_error(std::string("emit failed: ") + failure.what());
    return;
  }
  for (size_t i = 0; i < batch.size(); ++i) {
    metrics.events_emitted.fetch_add(1);
    metrics.last_event_ms.store(storage::now_ms());
  }
}

}  // namespace

nlohmann::ordered_json to_json(const CaptureActivity& activity) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["saved_at_ms"] = activity.saved_at_ms;
  out["session_id"] = activity.session_id;
  out["title"] = activity.title;
  return out;
}

std::vector<als_identity::LinkJob> collect_link_jobs(const std::vector<TavrinEvent>& batch, const StorageState& storage) {
  std::vector<als_identity::LinkJob> jobs;
  for (const auto& event : batch) {
    auto trigger = trigger_of(event.event_type);
    if (!trigger || !event.session_id || !is_als_path(event.project_path)) continue;
    auto pending = std::find_if(jobs.begin(), jobs.end(), [&](const auto& job) { return job.session_id == *event.session_id; });
    if (pending == jobs.end()) {
      jobs.push_back({*event.session_id, *event.project_path, storage, *trigger});
    } else if (*trigger == als_identity::LinkTrigger::Saved) {
      pending->als_path = *event.project_path;
      pending->trigger = als_identity::LinkTrigger::Saved;
    }
  }
  return jobs;
}

std::optional<CaptureActivity> capture_activity(const std::vector<TavrinEvent>& batch, uint64_t now_ms) {
  for (auto event = batch.rbegin(); event != batch.rend(); ++event) {
    if (!event->id || !event->session_id || !event_catalog::is_creative(event->event_type)) continue;
    if (event->payload && event->payload->find(storage::UNREADABLE_VALUE_MARK) != std::string::npos) continue;
    return CaptureActivity{now_ms, *event->session_id, event->title};
  }
  return std::nullopt;
}

void append_recent_events(RecentEvents& recent, const std::vector<TavrinEvent>& batch, size_t max_events,
                          size_t max_bytes) {
  for (const auto& event : batch) recent.push_back(event);
  recent.trim(max_events, max_bytes);
}

void persist_batches(std::span<std::vector<TavrinEvent>> batches, const CaptureHandles& handles,
                     commands::EventSink& events, storage::BatchWriter* writer) {
  store_batches(batches, handles, writer);
  for (auto& batch : batches) pass_on_batch(batch, handles, events);
}

void persist_batch(std::vector<TavrinEvent>& batch, const CaptureHandles& handles, commands::EventSink& events,
                   storage::BatchWriter* writer) {
  persist_batches(std::span(&batch, 1), handles, events, writer);
}

uint64_t finish_capture(const BridgeMetrics& metrics, const std::function<void(uint64_t left)>& left,
                        const std::function<bool()>& forced) {
  // Events are handled in the order they were queued, so those queued so far are stored once the
  // handled count reaches this, whatever arrives meanwhile.
  const uint64_t target = metrics.events_queued.load();
  auto remaining = [&] {
    const uint64_t handled = metrics.events_handled.load();
    return handled >= target ? uint64_t{0} : target - handled;
  };
  if (remaining() == 0) return 0;
  logger()->info("Quitting: storing the {} captured event(s) still in memory first", remaining());
  auto told = std::chrono::steady_clock::time_point{};
  while (uint64_t still = remaining()) {
    if (forced && forced()) {
      logger()->error("Quit was forced while capture was storing: {} captured event(s) were not stored", still);
      return still;
    }
    if (const auto now = std::chrono::steady_clock::now(); now - told >= QUIT_PROGRESS_EVERY) {
      told = now;
      if (left) left(still);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  logger()->info("Quitting: every event captured before the quit is stored");
  // What Live went on sending while the program was quitting is not waited for.
  if (const uint64_t queued = metrics.events_queued.load(), handled = metrics.events_handled.load(); queued > handled)
    logger()->warn("Quitting: {} captured event(s) that arrived while quitting were not stored", queued - handled);
  if (left) left(0);
  return 0;
}

std::function<void(uint64_t left)> tell_quit_progress(commands::EventSink& events) {
  return [&events](uint64_t left) {
    if (left > 0) logger()->info("Quitting: {} captured event(s) still to store", left);
    if (!events.has_listener(QUIT_PROGRESS_EVENT)) return;
    try {
      events.emit(QUIT_PROGRESS_EVENT, nlohmann::json{{"left", left}}.dump());
    } catch (const std::exception& failure) {
      logger()->error("Failed to tell the window how much is left to store: {}", failure.what());
    }
  };
}

void run_staged_worker(EventReceiver receiver, EventStage& stage, BridgeMetrics& metrics, const StoreTurn& store) {
  // Takes what the stage has room for, so the channel, not the drain's hands, holds the rest.
  std::thread drain;
  try {
    drain = std::thread([&stage, &metrics, receiver = std::move(receiver)]() mutable {
      ::pthread_setname_np(::pthread_self(), "capture-drain");
      std::vector<TavrinEvent> taken;
      while (receiver.recv_some(taken, std::min(stage.wait_for_room(), EVENT_CHANNEL_CAPACITY))) {
        metrics.queue_depth.fetch_sub(static_cast<int64_t>(taken.size()));
        stage.put(taken);
      }
      stage.close();
    });
  } catch (const std::system_error&) {
    // The receiving side goes with this frame: the listener then counts every event as dropped.
    metrics.set_last_error(std::string(SPAWN_FAILED));
    return;
  }
  // One vector per batch of a turn, kept for the worker's life: a batch's room is large enough
  // that a fresh allocation per turn would be mapped and unmapped by the allocator every time.
  std::vector<std::vector<TavrinEvent>> batches(BATCHES_PER_TURN);
  while (true) {
    batches[0].clear();
    if (!stage.take(batches[0], MAX_BATCH)) break;
    size_t count = 1;
    while (count < BATCHES_PER_TURN && batches[count - 1].size() == MAX_BATCH) {
      batches[count].clear();
      if (!stage.take(batches[count], MAX_BATCH, false)) break;
      ++count;
    }
    size_t events = 0;
    for (size_t i = 0; i < count; ++i) events += batches[i].size();
    store(std::span(batches.data(), count));
    metrics.events_handled.fetch_add(events);
  }
  drain.join();
}

void run_persistence_worker(EventReceiver receiver, const CaptureHandles& handles, commands::EventSink& events) {
  storage::BatchWriter writer;
#ifdef TAVRIN_MEASURE_LOCK_HOLDS
  HoldTimedMutex::time_waits_of_this_thread();
#endif
  EventStage stage;
  run_staged_worker(std::move(receiver), stage, *handles.metrics,
                    [&](std::span<std::vector<TavrinEvent>> batches) { persist_batches(batches, handles, events, &writer); });
  logger()->info("Tavrin Studio persistence worker stopped (channel closed)");
}

}  // namespace tavrin::capture_listener
