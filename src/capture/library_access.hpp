// The two ways into the library. Writes (the capture writer and every command that changes the
// library) hold the storage lock, one at a time; SQLite's busy wait covers writers of other
// processes. Reads never take that lock: each holds a read slot and runs on connections of its
// own that refuse writes, each reading one WAL snapshot, so a long read never stalls capture.
#pragma once

#include <mutex>

#include "capture/app_state.hpp"
#include "store/read_slots.hpp"

namespace tavrin {

// The handle's settings (the library's path). They are set once at start-up, before capture and
// commands run, so reading them needs no lock.
inline const StorageState& library_settings(Guarded<StorageState>& storage) { return storage.value; }

// A read for the length of a scope.
struct ReadLibrary {
  explicit ReadLibrary(Guarded<StorageState>& storage) : state(library_settings(storage).for_reading()) {}
  storage::ReadSlot slot;  // taken before the copy
  const StorageState state;
};

template <class Operation>
auto read_library(Guarded<StorageState>& storage, Operation&& operation) {
  ReadLibrary reading(storage);
  return operation(reading.state);
}

// A short look-up on the capture thread. It takes no read slot: long reads may hold every slot,
// and the capture thread must never wait behind them.
template <class Operation>
auto look_up_library(Guarded<StorageState>& storage, Operation&& operation) {
  const StorageState state = library_settings(storage).for_reading();
  return operation(state);
}

template <class Operation>
auto write_library(Guarded<StorageState>& storage, Operation&& operation) {
  std::lock_guard lock(storage.mutex);
  return operation(static_cast<const StorageState&>(storage.value));
}

}  // namespace tavrin
