// The folders the installer works with, resolved once per call so that tests can point every
// one of them at a fixture tree.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrin {
struct AppState;
}

namespace tavrin::setup {

struct InstallPlaces {
  // The app data folder that holds "install-target.json".
  std::expected<std::filesystem::path, std::string> app_data_dir;
  // The home folder; Live's preferences live under it.
  std::optional<std::filesystem::path> home;
  // The user's Music folder as the desktop's user-dirs name it.
  std::optional<std::filesystem::path> music;
  // The program's resource folder (holds "remote-script/Tavrin").
  std::expected<std::filesystem::path, std::string> resource_dir;
  // The Wine prefix the environment names ($WINEPREFIX); Live may run there.
  std::optional<std::filesystem::path> wine_prefix = {};
};

// The storage handle's folder (the shell's app data folder before the library is opened), the
// home and Music folders from the environment, the program's resource folder and $WINEPREFIX.
InstallPlaces install_places(AppState& app);

}  // namespace tavrin::setup
