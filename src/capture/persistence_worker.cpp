#include "capture/persistence_worker.hpp"

#include <algorithm>
#include <thread>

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

// Steps 3 to 8 of a cycle, under the storage lock. The write is tried a second time before its
// events count as lost: a busy library (another process writing) must not cost a whole batch.
void store_batch(std::vector<TavrinEvent>& batch, const CaptureHandles& handles, storage::ActionCursorCache* cursors) {
  auto& metrics = *handles.metrics;
  std::lock_guard lock(handles.storage->mutex);
  const auto& storage = handles.storage->value;
  auto ids = storage::save_events_batch(storage, batch, cursors);
  if (!ids) {
    // A write that meets another connection's write (a linking thread, another process) fails at
    // once rather than waiting; a short pause lets that write finish.
    logger()->warn("Event batch write failed; trying it once more -> {}", ids.error());
    if (size_t orphans = set_aside_events_of_removed_takes(batch, storage); orphans > 0) {
      logger()->warn("{} event(s) of a take that no longer exists were dropped", orphans);
      metrics.dropped_packets.fetch_add(orphans);
    } else {
      std::this_thread::sleep_for(BATCH_RETRY_PAUSE);
    }
    ids = storage::save_events_batch(storage, batch, cursors);
  }
  if (!ids) {
    logger()->error("FAILED TO PERSIST EVENT BATCH -> {}", ids.error());
    metrics.set_last_error(ids.error());
    auto lost = std::count_if(batch.begin(), batch.end(), [](const TavrinEvent& e) { return e.session_id.has_value(); });
    metrics.dropped_packets.fetch_add(static_cast<uint64_t>(lost));
    return;
  }
  for (size_t i = 0; i < batch.size() && i < ids->size(); ++i) {
    if (!(*ids)[i]) continue;
    batch[i].id = (*ids)[i];
    metrics.events_persisted.fetch_add(1);
  }
  for (const auto& event : batch) {
    if (!event.session_id || (!event.project_name && !event.project_path)) continue;
    if (auto remembered =
            storage::remember_ableton_project(storage, *event.session_id, event.project_name, event.project_path);
        !remembered) {
      logger()->error("FAILED TO REMEMBER ABLETON PROJECT -> {}", remembered.error());
      metrics.set_last_error(remembered.error());
    }
  }
  for (auto& job : collect_link_jobs(batch, storage)) {
    try {
      als_identity::start_als_link(std::move(job));
    } catch (const std::system_error&) {
      metrics.set_last_error("Could not start linking a take to its saved set (no thread available); it links at the next save");
    }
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

void persist_batch(std::vector<TavrinEvent>& batch, const CaptureHandles& handles, commands::EventSink& events,
                   storage::ActionCursorCache* cursors) {
  auto& metrics = *handles.metrics;
  store_batch(batch, handles, cursors);
  {
    std::lock_guard lock(handles.recent_events->mutex);
    append_recent_events(handles.recent_events->value, batch);
  }
  const uint64_t now = storage::now_ms();
  if (auto activity = capture_activity(batch, now)) {
    try {
      events.emit(ACTIVITY_EVENT, to_json(*activity).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception& failure) {
      logger()->error("Failed to emit capture confirmation: {}", failure.what());
    }
  }
  try {
    events.emit(EVENTS_EVENT, serialize_events(batch));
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

void run_persistence_worker(EventReceiver receiver, const CaptureHandles& handles, commands::EventSink& events) {
  auto& metrics = *handles.metrics;
  // One batch buffer for the worker's life: room for 256 events is large enough that a fresh
  // allocation per cycle would be mapped and unmapped by the allocator every time.
  std::vector<TavrinEvent> batch;
  batch.reserve(MAX_BATCH);
  storage::ActionCursorCache cursors;
  while (true) {
    auto first = receiver.recv();
    if (!first) {
      logger()->info("Tavrin Studio persistence worker stopped (channel closed)");
      return;
    }
    batch.clear();
    batch.push_back(std::move(*first));
    metrics.queue_depth.fetch_sub(1);
    while (batch.size() < MAX_BATCH) {
      auto next = receiver.try_recv();
      if (!next) break;
      batch.push_back(std::move(*next));
      metrics.queue_depth.fetch_sub(1);
    }
    persist_batch(batch, handles, events, &cursors);
  }
}

}  // namespace tavrin::capture_listener
