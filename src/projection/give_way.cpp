#include "projection/give_way.hpp"

#include <thread>

#include "capture/metrics.hpp"

namespace tavrin::storage {

void give_way(const GiveWay& way) {
  if (!way.capture_behind) return;
  const auto until = std::chrono::steady_clock::now() + way.most;
  while (way.capture_behind() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(way.poll);
}

GiveWay give_way_to_capture(std::shared_ptr<const BridgeMetrics> metrics) {
  return {.capture_behind = [metrics = std::move(metrics)] { return capture_is_behind(*metrics); }};
}

}  // namespace tavrin::storage
