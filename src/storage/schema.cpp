/*
 * Opens the database and switches it to WAL, which the file keeps; the other two settings last
 * only for that connection.
 */
#include "storage/storage_state.hpp"

namespace tavrin::storage {

std::expected<void, std::string> initialize_database(const std::filesystem::path& path) {
  auto connection = sqlite::Connection::open(path.string());
  if (!connection) return std::unexpected(connection.error());
  return connection->exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
}

}  // namespace tavrin::storage
