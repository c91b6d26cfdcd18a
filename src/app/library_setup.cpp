#include "app/library_setup.hpp"

#include "core/command_error.hpp"

namespace tavrin {

std::expected<std::filesystem::path, std::string> open_library(AppState& app, const std::filesystem::path& app_data) {
  std::error_code error;
  std::filesystem::create_directories(app_data, error);
  if (error) return std::unexpected("Failed to create app data directory: " + os_error_text(error));
  auto db_path = app_data / DATABASE_FILE_NAME;
  if (auto created = storage::initialize_database(db_path); !created)
    return std::unexpected("Failed to initialize Tavrin Studio database: " + created.error());
  std::lock_guard lock(app.storage->mutex);
  app.storage->value.configure(db_path);
  return db_path;
}

}  // namespace tavrin
