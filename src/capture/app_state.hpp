// The shared state every command and capture thread reaches. Each handle is reference-counted
// and guarded by its own mutex, so capture threads hold the very same values as commands.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "capture/connection_state.hpp"
#include "capture/derived_work.hpp"
#include "capture/metrics.hpp"
#include "capture/recent_events.hpp"
#include "capture/take_state.hpp"
#include "capture/telemetry_event.hpp"
#include "store/storage_state.hpp"

namespace tavrin {

template <class T>
struct Guarded {
  std::mutex mutex;
  T value;
};

template <class T>
using Shared = std::shared_ptr<Guarded<T>>;

template <class T>
Shared<T> make_shared_guarded() {
  return std::make_shared<Guarded<T>>();
}

// Field order follows the start-up order. The capture counters need no mutex of their own:
// they are atomics, and the last error text has its own lock inside.
struct AppState {
  Shared<capture_listener::ConnectionState> connection = make_shared_guarded<capture_listener::ConnectionState>();
  Shared<capture_listener::RecentEvents> recent_events = make_shared_guarded<capture_listener::RecentEvents>();
  Shared<SessionState> session = make_shared_guarded<SessionState>();
  Shared<StorageState> storage = make_shared_guarded<StorageState>();
  std::shared_ptr<BridgeMetrics> metrics = std::make_shared<BridgeMetrics>();
  // The background worker's hand-off once it runs (app/ starts it before capture); without it a
  // read brings its take up to date itself, as tools and suites without a worker do.
  std::shared_ptr<DerivedWork> derived;
};

}  // namespace tavrin
