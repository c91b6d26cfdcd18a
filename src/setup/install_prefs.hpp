// "install-target.json": the remembered User Library and whether first-run setup is done.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "setup/install_places.hpp"

namespace tavrin::setup {

inline constexpr const char* INSTALL_PREFS_FILE_NAME = "install-target.json";

struct InstallPrefs {
  std::optional<std::string> library_root;
  bool onboarding_complete = false;
};

// The app data folder joined with "install-target.json"; coded `APP_DATA_DIR` when unresolved.
std::expected<std::filesystem::path, std::string> prefs_path(const InstallPlaces& places);

// Strict reading: an object with the two optional keys (unknown keys skipped, none twice) or an
// array of at most two in field order; anything else is none.
std::optional<InstallPrefs> parse_install_prefs(std::string_view text);
// The four-line file form, without a final newline.
std::string serialize_install_prefs(const InstallPrefs& prefs);

// Never fails: a missing, unreadable or malformed file reads as the defaults.
InstallPrefs load_install_prefs(const InstallPlaces& places);
// Replaces the whole file through a temporary file that is flushed and renamed over it.
std::expected<void, std::string> save_install_prefs(const InstallPlaces& places, const InstallPrefs& prefs);
std::expected<void, std::string> complete_onboarding(const InstallPlaces& places);
std::expected<void, std::string> remember_library_root(const InstallPlaces& places,
                                                       const std::filesystem::path& root);

}  // namespace tavrin::setup
