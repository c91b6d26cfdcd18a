/*
 * Decides whether an audio file lies in the organizer's imports folder and deletes it only then.
 * remove_owned_audio relies on is_owned_import for that decision.
 */
#include "releases/owned_audio.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/command_error.hpp"
#include "releases/organizer_assets.hpp"
#include "shell/logging.hpp"

namespace tavrin::releases {

namespace fs = std::filesystem;

bool is_owned_import(const fs::path& assets_dir, const fs::path& path) {
  struct stat info {};
  // lstat looks at the entry itself, so a symbolic link is refused even if it leads to a regular
  // file.
  if (path.empty() || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::error_code error;
  const auto imports = fs::canonical(assets_dir / IMPORTS_DIR, error);
  if (error) return false;
  // Resolving both folders means links and ".." in the path count by where they really lead.
  const auto parent = fs::canonical(path.parent_path(), error);
  if (error) return false;
  // Compares whole path components, so "/a/imports2" does not pass for "/a/imports", while
  // "/a/imports/x" does.
  auto [imports_end, parent_at] = std::mismatch(imports.begin(), imports.end(), parent.begin(), parent.end());
  return imports_end == imports.end();
}

void remove_owned_audio(const fs::path& assets_dir, const std::string& path) {
  std::error_code error;
  // A file already gone is no reason for a warning.
  if (fs::symlink_status(path, error).type() == fs::file_type::not_found) return;
  if (!is_owned_import(assets_dir, path)) {
    shell::logger("tavrin_studio_lib::organizer")
        ->warn("Kept audio file {}: it is not a file of the organizer's imports", path_display_name(path));
    return;
  }
  ::unlink(path.c_str());
}

}  // namespace tavrin::releases
