// Fixture trees for the installer's suites: a home folder with Live's preferences, User
// Libraries and an app data folder, all under one temporary folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "setup/install_places.hpp"
#include "support/test_support.hpp"

namespace tavrin::setup::test {

namespace fs = std::filesystem;

// Paths as their texts, for comparing lists of them.
inline std::vector<std::string> path_texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

// A "Library.cfg" as Live writes it, naming `project_path` (already XML-escaped).
inline std::string library_cfg(const std::string& project_path) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Ableton MajorVersion=\"5\" MinorVersion=\"11.0_433\">\n"
         "\t<ContentLibraries>\n\t\t<ProjectPath Value=\"/elsewhere\" />\n\t</ContentLibraries>\n"
         "\t<UserLibrary>\n\t\t<LibraryProject>\n\t\t\t<ProjectHash Value=\"\" />\n"
         "\t\t\t<ProjectPath Value=\"" + project_path + "\" />\n"
         "\t\t\t<ProjectName Value=\"User Library\" />\n\t\t</LibraryProject>\n\t</UserLibrary>\n"
         "</Ableton>\n";
}

struct InstallFixture {
  tavrin::test::TempDir root;
  fs::path home = root / "home";
  fs::path app_data = root / "data" / "com.vantor.tavrin-studio";
  fs::path resources = root / "resources";

  InstallFixture() { fs::create_directories(home); }

  InstallPlaces places() const { return {app_data, home, home / "Music", resources}; }

  fs::path live_prefs(const std::string& version) const {
    return home / "Library" / "Preferences" / "Ableton" / version;
  }

  // Writes a Library.cfg for a Live version and dates it `age` before now.
  fs::path add_library_cfg(const std::string& version, const std::string& project_path,
                           std::chrono::seconds age = std::chrono::seconds(0), bool in_preferences = true) const {
    fs::path file = in_preferences ? live_prefs(version) / "Preferences" / "Library.cfg"
                                   : live_prefs(version) / "Library.cfg";
    tavrin::test::write_file(file, library_cfg(project_path));
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
    return file;
  }

  // A User Library with one of Live's folders in it.
  static fs::path make_library(const fs::path& folder) {
    fs::create_directories(folder / "Presets");
    return folder;
  }

  static void install_marker(const fs::path& library, const std::string& version) {
    tavrin::test::write_file(library / "Remote Scripts" / "Tavrin" / "__init__.py",
                             "SCRIPT_VERSION = \"" + version + "\"\n");
  }

  void ship_script(const std::string& version) const {
    tavrin::test::write_file(resources / "remote-script" / "Tavrin" / "__init__.py",
                             "SCRIPT_VERSION = \"" + version + "\"\n");
  }
};

}  // namespace tavrin::setup::test
