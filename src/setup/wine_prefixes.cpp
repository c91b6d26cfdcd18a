#include "setup/wine_prefixes.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/unicode_text.hpp"
#include "setup/path_text.hpp"

namespace tavrin::setup::wine {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// A prefix is a folder with a C: drive.
bool is_prefix(const fs::path& folder) { return is_folder(folder / "drive_c"); }

void add_unique(std::vector<fs::path>& list, const fs::path& path) {
  if (std::none_of(list.begin(), list.end(), [&](const fs::path& known) { return same_path(known, path); }))
    list.push_back(path);
}

// The sub-folders of a folder, sorted by name; none when it cannot be listed.
std::vector<fs::path> sub_folders(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  for (; !error && listing != fs::directory_iterator(); listing.increment(error))
    if (is_folder(listing->path())) found.push_back(listing->path());
  std::sort(found.begin(), found.end());
  return found;
}

// Folders that hold one prefix per program: winetricks, Bottles (and its Flatpak), Lutris' default
// games folder, PlayOnLinux and CrossOver.
constexpr std::array<const char*, 6> PREFIX_HOLDERS = {
    ".local/share/wineprefixes",
    ".local/share/bottles/bottles",
    ".var/app/com.usebottles.bottles/data/bottles/bottles",
    "Games",
    ".PlayOnLinux/wineprefix",
    ".cxoffice",
};

// The folder a drive link of dosdevices stands for ("c:" -> "../drive_c" is the prefix's drive_c),
// so one folder reached through the link and through drive_c is one path.
fs::path drive_folder(const fs::path& drive) {
  std::error_code error;
  if (fs::symlink_status(drive, error).type() != fs::file_type::symlink) return drive;
  fs::path target = fs::read_symlink(drive, error);
  if (error || target.empty()) return drive;
  return (target.is_absolute() ? target : drive.parent_path() / target).lexically_normal();
}

// The entry of `folder` that Wine opens for `name`: the exact name when it exists, else one whose
// name differs only in letter case (the first by byte order), else `name` as written.
fs::path entry_named(const fs::path& folder, std::string_view name) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(folder / name, error))) return fs::path(name);
  const std::string wanted = unicode_text::to_lower(name);
  std::vector<std::string> matches;
  fs::directory_iterator listing(folder, error);
  for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
    std::string entry = listing->path().filename().string();
    if (unicode_text::to_lower(entry) == wanted) matches.push_back(std::move(entry));
  }
  if (matches.empty()) return fs::path(name);
  return fs::path(*std::min_element(matches.begin(), matches.end()));
}

}  // namespace

std::vector<fs::path> prefixes(const std::optional<fs::path>& home, const std::optional<fs::path>& configured) {
  std::vector<fs::path> found;
  if (configured && configured->is_absolute() && is_prefix(*configured)) add_unique(found, *configured);
  if (!home) return found;
  if (is_prefix(*home / ".wine")) add_unique(found, *home / ".wine");
  for (const char* holder : PREFIX_HOLDERS)
    for (const auto& folder : sub_folders(*home / holder))
      if (is_prefix(folder)) add_unique(found, folder);
  return found;
}

std::vector<fs::path> user_folders(const fs::path& prefix) {
  std::vector<fs::path> users = sub_folders(prefix / "drive_c" / "users");
  std::erase_if(users, [](const fs::path& user) { return user.filename() == "Public"; });
  return users;
}

std::optional<fs::path> unix_path(const fs::path& prefix, std::string_view windows_path) {
  if (windows_path.size() < 3 || windows_path[1] != ':' || (windows_path[2] != '\\' && windows_path[2] != '/'))
    return std::nullopt;
  const char letter = windows_path[0];
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return std::nullopt;
  const char lower = letter >= 'a' ? letter : char(letter - 'A' + 'a');
  // Wine names every drive in dosdevices; a prefix made without that folder still has drive_c.
  fs::path drive = prefix / "dosdevices" / (std::string(1, lower) + ":");
  std::error_code error;
  if (!fs::exists(fs::symlink_status(drive, error)) || error) {
    if (lower != 'c') return std::nullopt;
    drive = prefix / "drive_c";
  }
  fs::path mapped = drive_folder(drive);
  std::string_view rest = windows_path.substr(3);
  while (!rest.empty()) {
    size_t cut = rest.find_first_of("\\/");
    std::string_view part = rest.substr(0, cut);
    // ".." would climb out of the drive; "." and empty parts name nothing.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") mapped /= entry_named(mapped, part);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return mapped;
}

}  // namespace tavrin::setup::wine
