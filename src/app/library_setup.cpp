/*
 * Prepares the app data folder, the database and its derived file, then points the shared storage
 * handle at the database; a separate check verifies the take figures later. The order matters: the
 * private files are created before the database is initialized, and the handle is configured only
 * once that succeeded. A failing step returns its text at once and leaves the handle as it was.
 */
#include "app/library_setup.hpp"

#include <thread>

#include "capture/take_figures.hpp"
#include "core/command_error.hpp"
#include "core/private_paths.hpp"
#include "shell/logging.hpp"

namespace tavrin {

std::expected<std::filesystem::path, std::string> open_library(AppState& app, const std::filesystem::path& app_data) {
  std::error_code error = private_paths::create_private_directories(app_data);
  if (error) return std::unexpected("Failed to create app data directory: " + os_error_text(error));
  auto db_path = app_data / DATABASE_FILE_NAME;
  // SQLite gives its journal files the database file's permissions.
  if (error = private_paths::create_private_file(db_path); error)
    return std::unexpected("Failed to create the library file: " + os_error_text(error));
  if (error = private_paths::create_private_file(derived_file_path(db_path)); error)
    return std::unexpected("Failed to create the library's derived file: " + os_error_text(error));
  if (auto created = storage::initialize_database(db_path); !created)
    return std::unexpected("Failed to initialize Tavrin Studio database: " + created.error());
  std::lock_guard lock(app.storage->mutex);
  app.storage->value.configure(db_path);
  return db_path;
}

void check_take_figures_in_background(AppState& app) {
  // Copies the shared storage handle, so the detached thread does not depend on `app`.
  auto check = [library = app.storage] {
    auto connection = [&] {
      // Held only while opening: the recount then runs on its own connection, outside this mutex.
      std::lock_guard lock(library->mutex);
      return library->value.open_connection();
    }();
    auto recounted = connection ? storage::recount_take_figures_if_off(*connection)
                                : std::expected<bool, std::string>(std::unexpected(connection.error()));
    if (!recounted)
      shell::logger()->warn("Could not check the take figures: {}", recounted.error());
    else if (*recounted)
      shell::logger()->info("The take figures did not add up to the events: counted again");
  };
  try {
    // std::thread throws when the system can start no thread; the check is then skipped with a
    // warning.
    std::thread(check).detach();
  } catch (const std::system_error& error) {
    shell::logger()->warn("Could not check the take figures: {}", error.what());
  }
}

}  // namespace tavrin
