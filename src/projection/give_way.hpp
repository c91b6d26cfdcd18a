// Long reads give way to capture when it falls behind: before each bounded step they wait, in
// short sleeps, while the capture queue is behind, so their steps and page texts do not compete
// with the writer for the storage lock and the processor while it catches up. A wait has a cap,
// so a stuck writer slows a read but never hangs it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tavrin {
struct BridgeMetrics;
}

namespace tavrin::storage {

struct GiveWay {
  std::function<bool()> capture_behind;  // none: never waits (no capture runs)
  std::chrono::milliseconds poll{5};     // 50 events of a fast stream
  std::chrono::milliseconds most{3'000};
};

// Returns once capture is not behind, or after `way.most`.
void give_way(const GiveWay& way);

// The way the commands' reads give: to the capture writer of these counters (`capture_is_behind`).
GiveWay give_way_to_capture(std::shared_ptr<const BridgeMetrics> metrics);

}  // namespace tavrin::storage
