/*
 * Builds the installer's set of folders from the open library, the shell helpers and the
 * environment; nothing is cached here, so each call looks them up again.
 */
#include "setup/install_places.hpp"

#include <cstdlib>

#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "setup/xdg_user_dirs.hpp"
#include "shell/platform_paths.hpp"
#include "shell/resource_dir.hpp"

namespace tavrin::setup {

InstallPlaces install_places(AppState& app) {
  std::expected<std::filesystem::path, std::string> app_data = library_settings(*app.storage).app_data_dir_path();
  // Before the library is opened the shell's own folder is the same place.
  if (!app_data) app_data = shell::app_data_dir();
  auto home = shell::home_dir();
  std::optional<std::filesystem::path> wine_prefix;
  // Only an absolute path is taken; an empty or relative value leaves the prefix unset.
  if (const char* value = std::getenv("WINEPREFIX"); value && value[0] == '/') wine_prefix = value;
  return {std::move(app_data), home, music_dir(home), shell::resource_dir(), std::move(wine_prefix)};
}

}  // namespace tavrin::setup
