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
  // A log begun again once all of it was copied back is cut to what its first commit wrote, and
  // later commits append: written over the old log's blocks, each frame's partial blocks were read
  // back from the disk first once their pages had left the cache, most of a catch-up's seconds on
  // a busy machine.
  if (auto cut = opened->exec("PRAGMA main.journal_size_limit = 0"); !cut) return std::unexpected(cut.error());
  return DerivedConnection(new sqlite::Connection(std::move(*opened)));
}

}  // namespace tavrin::storage
