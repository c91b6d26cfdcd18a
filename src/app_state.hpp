// The shared state every command and capture thread reaches. Each handle is reference-counted
// and guarded by its own mutex, so capture threads hold the very same values as commands.
#pragma once

#include <memory>
#include <mutex>

#include "storage/storage_state.hpp"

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

// Further handles (connection, recent events, current take, capture counters) join here
// as their modules arrive; field order follows the start-up order.
struct AppState {
  Shared<StorageState> storage = make_shared_guarded<StorageState>();
};

}  // namespace tavrin
