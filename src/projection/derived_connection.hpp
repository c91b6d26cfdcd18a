// The connection the worker of derived data writes through: opened and closed without the storage
// lock, since a closing connection may copy a large log back into the library, and committing
// without copying the log back, since a checkpoint waits for the disk (capture's checkpointer does
// it beside capture, or the close on the closing thread).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "capture/app_state.hpp"
#include "store/sqlite.hpp"
#include "store/storage_state.hpp"

namespace tavrin::storage {

struct CloseOnClosingThread {
  void operator()(sqlite::Connection* connection) const;
};
using DerivedConnection = std::unique_ptr<sqlite::Connection, CloseOnClosingThread>;

std::expected<DerivedConnection, std::string> open_derived_connection(Guarded<StorageState>& storage);

}  // namespace tavrin::storage
