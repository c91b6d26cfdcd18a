/*
 * Holds a long read back between its steps by polling a predicate, and builds the `GiveWay` whose
 * closures ask the capture metrics and the derived-data queue.
 */
#include "projection/give_way.hpp"

#include <thread>

#include "capture/derived_work.hpp"
#include "capture/metrics.hpp"

namespace tavrin::storage {

void give_way(const GiveWay& way) {
  if (way.stepping) way.stepping();
  if (!way.capture_behind) return;
  // The deadline is checked only between sleeps, so a wait can overrun `most` by about one `poll`:
  // roughly 3,005 ms with the defaults.
  const auto until = std::chrono::steady_clock::now() + way.most;
  while (way.capture_behind() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(way.poll);
}

GiveWay give_way_to_capture(std::shared_ptr<const BridgeMetrics> metrics, std::shared_ptr<DerivedWork> derived) {
  // `metrics` must not be null: each poll dereferences it. The closure shares ownership, so copies
  // of the result keep the counters alive.
  GiveWay way{.capture_behind = [metrics = std::move(metrics)] { return capture_is_behind(*metrics); }};
  if (derived)
    way.await_derived = [derived = std::move(derived)](std::string_view session_id) {
      return derived->await(session_id, AWAIT_DERIVED_MOST);
    };
  return way;
}

}  // namespace tavrin::storage
