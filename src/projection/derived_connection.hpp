// The connection the worker of derived data writes through: the derived file, with the library
// read-only beside it (StorageState::for_deriving). It takes no storage lock: what it writes
// holds only the derived file's writer, never the capture writer. Closed on the closing thread,
// since a closing connection may copy a large log back.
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
