// Long reads give way to capture when it falls behind: before each bounded step they wait, in
// short sleeps, while the capture queue is behind, so their steps and page texts do not compete
// with the writer for the storage lock and the processor while it catches up. A wait has a cap,
// so a stuck writer slows a read but never hangs it.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tavrin {
struct BridgeMetrics;
class DerivedWork;
}

namespace tavrin::storage {

struct GiveWay {
  std::function<bool()> capture_behind;  // none: never waits (no capture runs)
  std::chrono::milliseconds poll{5};     // 50 events of a fast stream
  std::chrono::milliseconds most{3'000};
  // How a read whose take's projection is behind has it brought up to date: by the background
  // worker, waiting for it without writing. None: the caller builds it itself (the worker, and
  // tools and suites that run without one).
  std::function<std::expected<void, std::string>(std::string_view session_id)> await_derived;
  // Told before each step (the worker, so readers waiting behind its long passes keep waiting).
  std::function<void()> stepping;
  // The capture writer has events taken in and not yet stored (the worker's; none: never). Unlike
  // `capture_behind` it sees a backlog held in capture's stage, not only in its channel.
  std::function<bool()> capture_storing;
};

// Returns once capture is not behind, or after `way.most`.
void give_way(const GiveWay& way);

// How long a read waits for the background worker to bring its take up to date while the worker
// shows no step: a whole build of a long take behind other takes' passes takes minutes on a busy
// machine, and is waited for as long as it moves.
inline constexpr std::chrono::milliseconds AWAIT_DERIVED_MOST{120'000};

// The way the commands' reads give: to the capture writer of these counters (`capture_is_behind`),
// and, with a worker running, waiting for it to bring their takes up to date.
GiveWay give_way_to_capture(std::shared_ptr<const BridgeMetrics> metrics,
                            std::shared_ptr<DerivedWork> derived = nullptr);

}  // namespace tavrin::storage
