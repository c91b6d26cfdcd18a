// How a library command makes one storage call: under the storage lock for the whole call, its
// failure coded once with the command's step code and action. Included only by command sources.
#pragma once

#include <mutex>
#include <string_view>

#include "capture/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "core/command_error.hpp"

namespace tavrin::library {

template <class Operation>
auto under_storage_lock(commands::CommandEnv& env, Operation operation) {
  auto& storage = *env.app.storage;
  std::lock_guard lock(storage.mutex);
  return operation(static_cast<const StorageState&>(storage.value));
}

template <class Operation>
auto coded_storage_call(commands::CommandEnv& env, std::string_view code, std::string_view action,
                        Operation operation) {
  return ctx(under_storage_lock(env, operation), code, action);
}

}  // namespace tavrin::library
