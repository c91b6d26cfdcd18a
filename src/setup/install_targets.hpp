// Finding the User Library that Live really uses: the libraries named in Live's "Library.cfg"
// files, the remembered one and the default, with which one to offer the user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/install_places.hpp"
#include "setup/install_prefs.hpp"

namespace tavrin::setup {

struct InstallTarget {
  std::string path;
  bool exists = false;
};

struct InstallDetection {
  std::vector<InstallTarget> candidates;
  std::optional<std::string> recommended;
  std::optional<std::string> installed_dir;
  std::optional<std::string> unavailable_remembered_root;
  std::optional<std::string> script_version;
  std::optional<std::string> installed_script_version;
};

// A folder holding at least one of Live's library folders (Presets, Templates, …).
bool looks_like_user_library(const std::filesystem::path& folder);

// Decodes the five named XML entities, "&amp;" last, each once.
std::string decode_xml_attribute(std::string_view text);

// The folder text named inside one "Library.cfg", decoded and trimmed; none when the file names none.
std::optional<std::string> library_cfg_text(std::string_view text);

// The User Library named inside one "Library.cfg" text, before "User Library" is appended; none
// when the file names none, or names a relative or "~" path (never taken as a real folder).
std::optional<std::string> library_cfg_value(std::string_view text);

// User Libraries named by the installed Live versions, newest preference file first: Live's
// preferences under the home folder, and those of Live under Wine in each prefix, whose Windows
// paths are mapped back into the prefix.
std::vector<std::filesystem::path> configured_user_library_candidates(const InstallPlaces& places);

// Live's default User Library (Documents/Ableton) for each Windows user of a Wine prefix who has
// run Live there.
std::vector<std::filesystem::path> wine_default_user_libraries(const InstallPlaces& places);

// Live's default User Libraries: under Wine in each prefix where Live ran, then the Music folder's,
// then the home-based one; each once.
std::vector<std::filesystem::path> default_user_libraries(const InstallPlaces& places);

// Every User Library the program looks at, each once, in this order: those Live's preferences name,
// the remembered one, Live-under-Wine defaults, the Music folder's default, the home-based default.
std::vector<std::filesystem::path> user_library_candidates(const InstallPlaces& places, const InstallPrefs& prefs);

// The first of `candidates` whose control-surface marker is a file: where the installed copy is.
std::optional<std::filesystem::path> first_installed_library(const std::vector<std::filesystem::path>& candidates);

// Never fails: what cannot be examined counts as absent.
InstallDetection detect_bridge_install_targets(const InstallPlaces& places);

// The control-surface folder of a User Library and its marker file.
std::filesystem::path script_folder_of(const std::filesystem::path& library);
std::filesystem::path script_marker_of(const std::filesystem::path& library);

}  // namespace tavrin::setup
