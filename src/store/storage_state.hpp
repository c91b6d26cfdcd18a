// The storage handle: the database path and the connection policy every storage operation
// goes through. One handle is shared behind a mutex; each operation opens its own connection.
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

struct StorageState {
  std::optional<std::filesystem::path> db_path;
  bool configured = false;

  void configure(std::filesystem::path path);
  // Opens a connection with foreign keys on, synchronous NORMAL and a 5 s busy time-out.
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
