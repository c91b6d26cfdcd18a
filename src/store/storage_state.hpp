// The storage handle: the database path and the connection policy every storage operation
// goes through. One handle is shared behind the write lock; each operation opens its own
// connection. Reads take a copy made by `for_reading` instead of the lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "store/sqlite.hpp"

namespace tavrin {

inline constexpr const char* DATABASE_FILE_NAME = "tavrin-studio.sqlite";
inline constexpr const char* NOT_CONFIGURED = "Database path has not been configured";

// The file beside the library that holds what the derived-data worker makes from the events
// (projections, edit counts, the Report's per-take parts). It has a writer of its own, so the
// worker's transactions never hold the capture writer: a worker preempted inside one holds only
// this file. Everything in it can be made again from the library.
std::filesystem::path derived_file_path(const std::filesystem::path& library);

struct StorageState {
  std::optional<std::filesystem::path> db_path;
  bool configured = false;
  // Set on the copies that reads run with: their connections refuse to write and each reads
  // one WAL snapshot from its first statement to its close.
  bool snapshot_reads = false;
  // Set on the copies the writers of derived data run with: their connections write the derived
  // file and read the library without being able to write it.
  bool derived_writes = false;

  void configure(std::filesystem::path path);
  // The same library for a read that runs beside the writer.
  StorageState for_reading() const;
  // The same library for a writer of derived data.
  StorageState for_deriving() const;
  // Opens a connection with foreign keys on, synchronous NORMAL and a 5 s busy time-out; a snapshot
  // read inside a `ReusedReadConnections` scope of its library takes one of the scope's idle ones.
  // The library's connections see the derived file's tables read-only (attached as `derived`), so
  // their immediate transactions never wait for its writer; a derived writer's connection has the
  // derived file as `main` and the library read-only (attached as `library`). Table names need no
  // schema either way.
  std::expected<sqlite::Connection, std::string> open_connection() const;
  std::expected<std::filesystem::path, std::string> app_data_dir_path() const;
  std::expected<std::filesystem::path, std::string> organizer_assets_dir() const;
};

namespace storage {

// Wall-clock milliseconds since the Unix epoch.
uint64_t now_ms();

// Creates every missing table and index and upgrades an older library in place.
std::expected<void, std::string> initialize_database(const std::filesystem::path& path);

}  // namespace storage
}  // namespace tavrin
