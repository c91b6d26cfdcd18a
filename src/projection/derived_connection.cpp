#include "projection/derived_connection.hpp"

#include "capture/library_access.hpp"
#include "store/closing_thread.hpp"

namespace tavrin::storage {

void CloseOnClosingThread::operator()(sqlite::Connection* connection) const {
  sqlite::close_later(std::move(*connection));
  delete connection;
}

std::expected<DerivedConnection, std::string> open_derived_connection(Guarded<StorageState>& storage) {
  auto opened = library_settings(storage).open_connection();
  if (!opened) return std::unexpected(opened.error());
  DerivedConnection connection(new sqlite::Connection(std::move(*opened)));
  if (auto unhurried = connection->exec("PRAGMA wal_autocheckpoint = 0"); !unhurried)
    return std::unexpected(unhurried.error());
  return connection;
}

}  // namespace tavrin::storage
