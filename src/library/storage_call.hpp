// How a library command makes one storage call: a write under the storage lock for the whole
// call, a read on the read path (capture/library_access.hpp); its failure coded once with the
// command's step code and action. Included only by command sources.
#pragma once

#include <string_view>

#include "capture/library_access.hpp"
#include "commands/dispatcher.hpp"
#include "core/command_error.hpp"

namespace tavrin::library {

template <class Operation>
auto under_storage_lock(commands::CommandEnv& env, Operation operation) {
  return write_library(*env.app.storage, operation);
}

template <class Operation>
auto coded_storage_call(commands::CommandEnv& env, std::string_view code, std::string_view action,
                        Operation operation) {
  return ctx(under_storage_lock(env, operation), code, action);
}

template <class Operation>
auto coded_read_call(commands::CommandEnv& env, std::string_view code, std::string_view action, Operation operation) {
  return ctx(read_library(*env.app.storage, operation), code, action);
}

}  // namespace tavrin::library
