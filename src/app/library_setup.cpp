#include "app/library_setup.hpp"

#include "core/command_error.hpp"
#include "core/private_paths.hpp"

namespace tavrin {

std::expected<std::filesystem::path, std::string> open_library(AppState& app, const std::filesystem::path& app_data) {
  std::error_code error = private_paths::create_private_directories(app_data);
  if (error) return std::unexpected("Failed to create app data directory: " + os_error_text(error));
  auto db_path = app_data / DATABASE_FILE_NAME;
  // SQLite gives its journal files the database file's permissions.
  if (error = private_paths::create_private_file(db_path); error)
    return std::unexpected("Failed to create the library file: " + os_error_text(error));
  if (auto created = storage::initialize_database(db_path); !created)
    return std::unexpected("Failed to initialize Tavrin Studio database: " + created.error());
  std::lock_guard lock(app.storage->mutex);
  app.storage->value.configure(db_path);
  return db_path;
}

}  // namespace tavrin
