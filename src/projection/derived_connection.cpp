#include "projection/derived_connection.hpp"

#include "capture/library_access.hpp"
#include "store/closing_thread.hpp"

namespace tavrin::storage {

void CloseOnClosingThread::operator()(sqlite::Connection* connection) const {
  sqlite::close_later(std::move(*connection));
  delete connection;
}

std::expected<DerivedConnection, std::string> open_derived_connection(Guarded<StorageState>& storage) {
  auto opened = library_settings(storage).for_deriving().open_connection();
  if (!opened) return std::unexpected(opened.error());
  return DerivedConnection(new sqlite::Connection(std::move(*opened)));
}

}  // namespace tavrin::storage
