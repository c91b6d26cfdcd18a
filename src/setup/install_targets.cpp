/*
 * Works out which User Library folder Live uses and gathers the answer into one InstallDetection.
 * Library.cfg files found under the home folder and in Wine prefixes are sorted by age, and the
 * folders they name go ahead of the remembered library and the defaults. The lists are joined
 * through append_unique, so a folder's position is its priority. detect_bridge_install_targets
 * walks that joined list for the installed script, the recommended folder and the candidates to
 * show. No state is kept between calls, so a result describes the disk at the time of the call.
 */
#include "setup/install_targets.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include "setup/install_prefs.hpp"
#include "setup/path_text.hpp"
#include "setup/shipped_script.hpp"
#include "setup/wine_prefixes.hpp"

namespace tavrin::setup {
namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 7> LIBRARY_FOLDERS = {"Presets",  "Templates", "Samples",       "Clips",
                                                        "Defaults", "Grooves",   "Remote Scripts"};

// Builds the result in one left-to-right pass, so text that was just inserted is not searched
// again. `from` must not be empty: the position moves on by its length, and a zero step would loop
// forever.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size())
    out.append(text, pos, hit - pos).append(to);
  out.append(text, pos);
  return out;
}

// Folds A–Z only and compares other bytes exactly. The size test must come first, since std::equal
// reads as many bytes from `b` as `a` has.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// The first spelling of a folder wins and keeps its place; a later one that differs only in
// separators is dropped. Callers therefore add paths in order of priority.
void append_unique(std::vector<fs::path>& list, const fs::path& path) {
  for (const auto& known : list)
    if (same_path(known, path)) return;
  list.push_back(path);
}

bool exists_following(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

bool is_regular_following(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Gives none for a file that can't be opened or isn't valid UTF-8 as a whole, so the searches and
// the trimming that follow can rely on well-formed text.
std::optional<std::string> read_utf8(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = buffer.str();
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

struct PreferenceFile {
  // Without a readable time the file is still used, but sorts behind those that have one.
  fs::path path;
  std::optional<fs::file_time_type> modified;
  // The Wine prefix of a Live that runs under Wine; its Library.cfg names Windows paths.
  std::optional<fs::path> prefix;
};

// The Library.cfg files of every "Live <version>" folder inside a preferences folder.
void collect_preference_files(const fs::path& preferences, const std::optional<fs::path>& prefix,
                              std::vector<PreferenceFile>& files) {
  std::error_code error;
  fs::directory_iterator listing(preferences, error);
  if (error) return;
  for (auto it = listing; it != fs::directory_iterator(); it.increment(error)) {
    // A listing that breaks off midway keeps the files collected so far.
    if (error) break;
    const std::string name = it->path().filename().native();
    if (!is_valid_utf8(name) || !name.starts_with("Live ")) continue;
    std::error_code type_error;
    // The type is read without following links, so a symbolic link named like a "Live " folder is
    // passed over.
    auto type = it->symlink_status(type_error).type();
    if (type_error || type != fs::file_type::directory) continue;
    // Both locations are tried independently, so one version folder can contribute two files.
    for (const fs::path& candidate : {it->path() / "Preferences" / "Library.cfg", it->path() / "Library.cfg"}) {
      std::error_code stat_error;
      (void)fs::status(candidate, stat_error);
      if (stat_error) continue;
      std::error_code time_error;
      auto modified = fs::last_write_time(candidate, time_error);
      files.push_back({candidate, time_error ? std::nullopt : std::optional(modified), prefix});
    }
  }
}

// Where Live keeps its preferences for a Windows user of a Wine prefix.
fs::path wine_live_preferences(const fs::path& user) { return user / "AppData" / "Roaming" / "Ableton"; }

}  // namespace

fs::path script_folder_of(const fs::path& library) { return library / REMOTE_SCRIPTS_DIR_NAME / SCRIPT_DIR_NAME; }
fs::path script_marker_of(const fs::path& library) { return script_folder_of(library) / SCRIPT_MARKER_NAME; }

bool looks_like_user_library(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return false;
  return std::any_of(LIBRARY_FOLDERS.begin(), LIBRARY_FOLDERS.end(), [&](const char* name) {
    std::error_code inner;
    return fs::is_directory(folder / name, inner);
  });
}

// The order matters for text that was escaped twice: "&amp;lt;" passes the "&lt;" step untouched
// and ends as "&lt;". With "&amp;" decoded first, the same text would wrongly end as "<".
std::string decode_xml_attribute(std::string_view text) {
  std::string out(text);
  out = replace_all(std::move(out), "&quot;", "\"");
  out = replace_all(std::move(out), "&apos;", "'");
  out = replace_all(std::move(out), "&lt;", "<");
  out = replace_all(std::move(out), "&gt;", ">");
  return replace_all(std::move(out), "&amp;", "&");
}

std::optional<std::string> library_cfg_text(std::string_view text) {
  size_t open = text.find("<UserLibrary");
  if (open == std::string_view::npos) return std::nullopt;
  size_t close = text.find("</UserLibrary>", open);
  if (close == std::string_view::npos) return std::nullopt;
  // Cutting the text at the closing tag keeps a ProjectPath that belongs to a later element from
  // being taken for the library's.
  std::string_view block = text.substr(open, close - open);
  size_t project = block.find("<ProjectPath");
  if (project == std::string_view::npos) return std::nullopt;
  size_t value = block.find("Value=\"", project);
  if (value == std::string_view::npos) return std::nullopt;
  // Skips the 7 characters of `Value="`, so `start` is the first character of the value itself.
  size_t start = value + 7;
  size_t end = block.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string decoded = decode_xml_attribute(trim_unicode(block.substr(start, end - start)));
  // A value that is present is never empty; library_cfg_value relies on this when it looks at the
  // first character.
  if (decoded.empty()) return std::nullopt;
  return decoded;
}

std::optional<std::string> library_cfg_value(std::string_view text) {
  auto decoded = library_cfg_text(text);
  // Only an absolute folder is a place; a relative or "~" value would resolve against
  // whatever folder the program happens to run in.
  if (!decoded || (*decoded)[0] != '/') return std::nullopt;
  return decoded;
}

std::vector<fs::path> configured_user_library_candidates(const InstallPlaces& places) {
  std::vector<fs::path> result;
  if (!places.home) return result;
  std::vector<PreferenceFile> files;
  collect_preference_files(*places.home / "Library" / "Preferences" / "Ableton", std::nullopt, files);
  for (const auto& prefix : wine::prefixes(places.home, places.wine_prefix))
    for (const auto& user : wine::user_folders(prefix))
      collect_preference_files(wine_live_preferences(user), prefix, files);

  // Newest first, undated files last. The sort is stable, so files with equal times keep the order
  // of collection: those under the home folder before those in Wine prefixes.
  std::stable_sort(files.begin(), files.end(), [](const PreferenceFile& a, const PreferenceFile& b) {
    if (a.modified && b.modified) return *a.modified > *b.modified;
    return a.modified.has_value() && !b.modified.has_value();
  });

  for (const auto& file : files) {
    auto text = read_utf8(file.path);
    if (!text) continue;
    std::optional<fs::path> named;
    // A Wine file names a Windows path such as "C:\Music", which the leading "/" test in
    // library_cfg_value would refuse. It is therefore read with library_cfg_text and mapped into
    // the prefix it came from.
    if (file.prefix) {
      if (auto value = library_cfg_text(*text)) named = wine::unix_path(*file.prefix, *value);
    } else if (auto value = library_cfg_value(*text)) {
      named = fs::path(*value);
    }
    if (!named) continue;
    fs::path folder = *named;
    std::string last = last_component(folder);
    // The configured folder may be the library or its parent: "/music/Ableton" becomes
    // "/music/Ableton/User Library", while "/music/user library" stays as written because case is
    // ignored.
    if (!(is_valid_utf8(last) && ascii_iequals(last, "User Library"))) folder /= "User Library";
    append_unique(result, folder);
  }
  return result;
}

std::vector<fs::path> wine_default_user_libraries(const InstallPlaces& places) {
  std::vector<fs::path> result;
  for (const auto& prefix : wine::prefixes(places.home, places.wine_prefix))
    for (const auto& user : wine::user_folders(prefix)) {
      std::error_code error;
      if (fs::is_directory(wine_live_preferences(user), error))
        append_unique(result, user / "Documents" / "Ableton" / "User Library");
    }
  return result;
}

std::vector<fs::path> default_user_libraries(const InstallPlaces& places) {
  // Live under Wine keeps its default library inside the prefix, never under ~/Music.
  std::vector<fs::path> list = wine_default_user_libraries(places);
  // When the Music folder is the one directly under home, both lines name the same path and one
  // entry remains.
  if (places.music) append_unique(list, *places.music / "Ableton" / "User Library");
  if (places.home) append_unique(list, *places.home / "Music" / "Ableton" / "User Library");
  return list;
}

std::vector<fs::path> user_library_candidates(const InstallPlaces& places, const InstallPrefs& prefs) {
  std::vector<fs::path> list;
  for (const auto& path : configured_user_library_candidates(places)) append_unique(list, path);
  if (prefs.library_root) append_unique(list, *prefs.library_root);
  for (const auto& path : default_user_libraries(places)) append_unique(list, path);
  return list;
}

std::optional<fs::path> first_installed_library(const std::vector<fs::path>& candidates) {
  for (const auto& path : candidates)
    if (is_regular_following(script_marker_of(path))) return path;
  return std::nullopt;
}

InstallDetection detect_bridge_install_targets(const InstallPlaces& places) {
  InstallDetection detection;
  const InstallPrefs prefs = load_install_prefs(places);
  // The remembered folder is reported as unavailable but stays in the candidate list, where its
  // `exists` flag tells whether anything is there.
  if (prefs.library_root && !looks_like_user_library(*prefs.library_root))
    detection.unavailable_remembered_root = prefs.library_root;

  std::optional<fs::path> default_library;
  if (places.music) default_library = *places.music / "Ableton" / "User Library";
  std::optional<fs::path> home_library;
  if (places.home) home_library = *places.home / "Music" / "Ableton" / "User Library";
  const std::vector<fs::path> wine_defaults = wine_default_user_libraries(places);
  const std::vector<fs::path> list = user_library_candidates(places, prefs);

  for (const auto& path : list) detection.candidates.push_back({path_text(path), exists_following(path)});

  if (auto installed = first_installed_library(list)) {
    detection.installed_dir = path_text(script_folder_of(*installed));
    detection.installed_script_version = parse_script_version(script_marker_of(*installed));
  }

  // Tries the strongest evidence first over the whole list: a folder with the script marker beats
  // an earlier candidate that merely looks like a library. The defaults at the end need not exist
  // yet, so a fresh machine still gets a suggestion; there is none when no Wine default, Music
  // folder or home folder is known.
  auto pick = [&]() -> std::optional<fs::path> {
    for (const auto& path : list)
      if (exists_following(script_marker_of(path))) return path;
    for (const auto& path : list)
      if (looks_like_user_library(path)) return path;
    if (!wine_defaults.empty()) return wine_defaults.front();
    if (default_library) return default_library;
    return home_library;
  };
  if (auto recommended = pick()) detection.recommended = path_text(*recommended);

  // The version shipped with the program is read separately from the installed one, so that the
  // two can be compared.
  if (auto shipped = bundled_script_dir(places.resource_dir))
    detection.script_version = parse_script_version(*shipped / SCRIPT_MARKER_NAME);
  return detection;
}

}  // namespace tavrin::setup
