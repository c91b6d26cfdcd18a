/*
 * Runs one background worker for derived data, held in a function-local static so that start and
 * stop reach the same object. Starting sets app.derived and gives the worker two checks on the
 * capture counters: whether events are waiting, and whether storing has paused long enough to give
 * memory back. Stopping waits for a bounded time only.
 */
#include "app/derived_data.hpp"

#include <future>
#include <memory>
#include <thread>

#include "read_models/changelog_rows.hpp"
#include "read_models/report_view_parts.hpp"
#include "read_models/sitting_counts.hpp"
#include "shell/freed_memory.hpp"
#include "shell/logging.hpp"

namespace tavrin {
namespace {

constexpr uint64_t CAPTURE_QUIET_MS = 1'000;

std::unique_ptr<storage::DerivedWorker>& running_worker() {
  static std::unique_ptr<storage::DerivedWorker> worker;
  return worker;
}

}  // namespace

std::vector<storage::DerivedPart> derived_parts() {
  return {storage::projection_part(), storage::edit_count_part(), storage::kept_from_report_part()};
}

bool capture_storing(const BridgeMetrics& metrics) {
  // Handled is raised after the turn that stored them, so this covers the turn under way too.
  return metrics.events_handled.load() < metrics.events_queued.load();
}

bool capture_quiet(const BridgeMetrics& metrics) {
  const uint64_t last = metrics.last_event_ms.load();
  // Zero means no event has been recorded. After a last event at 5,000 ms it is quiet from 6,000
  // on; adding here, not subtracting, avoids an unsigned wrap when the clock steps back.
  return last == 0 || storage::now_ms() >= last + CAPTURE_QUIET_MS;
}

void start_derived_worker(AppState& app) {
  app.derived = std::make_shared<DerivedWork>();
  auto busy = [metrics = app.metrics] { return capture_storing(*metrics); };
  running_worker() = std::make_unique<storage::DerivedWorker>(
      app.storage, app.derived, storage::give_way_to_capture(app.metrics), derived_parts(), busy,
      [metrics = app.metrics] {
        if (capture_quiet(*metrics)) shell::give_back_if_asked();
      });
}

void stop_derived_worker(std::chrono::milliseconds most) {
  auto& worker = running_worker();
  if (!worker) return;
  // Shared with the detached thread, which may set it after this function has stopped waiting and
  // returned.
  auto stopped = std::make_shared<std::promise<void>>();
  auto done = stopped->get_future();
  std::thread([stopped, raw = worker.get()] {
    raw->stop();
    stopped->set_value();
  }).detach();
  if (done.wait_for(most) == std::future_status::timeout)
    shell::logger()->warn("Tavrin Studio: ending while derived data is still being written (its step rolls back)");
}

}  // namespace tavrin
