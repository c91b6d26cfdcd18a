#include "store/storage_state.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/command_error.hpp"
#include "store/reused_reads.hpp"

namespace tavrin {

void StorageState::configure(std::filesystem::path path) {
  db_path = std::move(path);
  configured = true;
}

std::filesystem::path derived_file_path(const std::filesystem::path& library) {
  auto path = library;
  path += "-derived";
  return path;
}

namespace {

// Attaches `file` read-only: an immediate transaction then takes no write lock on it.
sqlite::Result attach_read_only(sqlite::Connection& connection, const std::filesystem::path& file,
                                std::string_view as) {
  std::string uri = "file:";
  for (const char c : std::filesystem::absolute(file).string()) {
    if (c == '%' || c == '?' || c == '#')
      uri += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else
      uri += c;
  }
  uri += "?mode=ro";
  auto attach = connection.prepare(fmt::format("ATTACH DATABASE ?1 AS {}", as));
  if (!attach) return std::unexpected(attach.error());
  attach->bind(1, uri);
  return attach->run();
}

}  // namespace

StorageState StorageState::for_deriving() const {
  StorageState copy = *this;
  copy.snapshot_reads = false;
  copy.derived_writes = true;
  return copy;
}

StorageState StorageState::for_reading() const {
  StorageState copy = *this;
  copy.snapshot_reads = true;
  return copy;
}

std::expected<sqlite::Connection, std::string> StorageState::open_connection() const {
  if (!db_path) return std::unexpected(std::string(NOT_CONFIGURED));
  auto fail = [](const std::string& error) {
    if (is_coded(error)) return error;
    return CommandError::make("LIBRARY_OPEN", "Opening your library", error).text();
  };
  auto shelf = snapshot_reads ? storage::reused_read_connections(*db_path) : nullptr;
  if (shelf) {
    if (auto kept = shelf->take()) {
      // Idle with no snapshot: its first read takes a fresh one. One that cannot begin is closed.
      if (kept->exec("BEGIN")) {
        kept->shelve_on_close(shelf);
        return std::move(*kept);
      }
    }
  }
  const auto derived = derived_file_path(*db_path);
  auto connection = sqlite::Connection::open(derived_writes ? derived.string() : db_path->string());
  if (!connection) return std::unexpected(fail(connection.error()));
  auto pragmas = connection->exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;");
  if (!pragmas) return std::unexpected(fail(pragmas.error()));
  // A library not yet set up has no derived file: its reads see no derived table, as before.
  std::error_code missing;
  if (derived_writes || std::filesystem::exists(derived, missing)) {
    auto attached = derived_writes ? attach_read_only(*connection, *db_path, "library")
                                   : attach_read_only(*connection, derived, "derived");
    if (!attached) return std::unexpected(fail(attached.error()));
  }
  if (snapshot_reads) {
    // A deferred transaction: the snapshot is taken by the first read and held until close, so
    // the statements of one read agree while the writer commits beside them. Its pages are read
    // through SQLite's page cache, not a mapping of the library: mapping it for each connection
    // (a fault per page touched, an unmap on close) cost short reads such as a page of a take a
    // fifth more than copying their pages, and a take's reads, which share their connections, no less.
    if (auto reading = connection->exec("PRAGMA query_only = ON; PRAGMA mmap_size = 0; BEGIN"); !reading)
      return std::unexpected(fail(reading.error()));
    if (shelf) connection->shelve_on_close(std::move(shelf));
  }
  return connection;
}

std::expected<std::filesystem::path, std::string> StorageState::app_data_dir_path() const {
  if (!db_path) return std::unexpected(std::string(NOT_CONFIGURED));
  if (db_path->empty() || !db_path->has_relative_path())
    return std::unexpected(std::string("Database path has no parent directory"));
  return db_path->parent_path();
}

std::expected<std::filesystem::path, std::string> StorageState::organizer_assets_dir() const {
  auto dir = app_data_dir_path();
  if (!dir) return dir;
  return *dir / "organizer";
}

namespace storage {

uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) {
    std::fputs("System time error\n", stderr);
    std::abort();
  }
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace storage
}  // namespace tavrin
