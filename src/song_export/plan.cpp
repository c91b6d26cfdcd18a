/*
 * Works out what the zip of one or more sets from one project will hold. plan checks the chosen
 * paths and settles the base folder, then runs examine on the sets in order. examine adds files,
 * missing files, plug-ins and racks to one Shared, so what several sets use is stored once with
 * the names of those sets. After the last set, the base folder is listed for the choices and
 * leftovers, and the gathered data is moved into the preview. The first error ends the plan with
 * its text and no partial result.
 */
#include "song_export/plan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/command_error.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "sets/als_sound.hpp"
#include "sets/file_references.hpp"
#include "sets/set_rewrite.hpp"

namespace tavrin::song_export {
namespace fs = std::filesystem;
namespace {

constexpr const char* NO_SETS = "Choose at least one set to export.";
constexpr const char* NOT_A_SET = "That isn't an Ableton set.";
constexpr const char* ONE_PROJECT = "Choose sets from one project. A zip holds one project.";

// Follows links, so a link to a file passes; a path that can't be read counts as no file.
bool regular_file_at(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool folder_at(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string zip_safe(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '_';
  return name;
}

// The last part of a written path after the last slash or backslash, trimmed; the whole
// written path when that part is empty.
std::string missing_name(const std::string& written) {
  // Both separators are looked for, whatever system wrote the path: "C:\Loops\kick.wav" gives
  // "kick.wav". "Loops/" has nothing after the slash and comes back whole.
  size_t cut = written.find_last_of("/\\");
  std::string_view last = cut == std::string::npos ? std::string_view(written) : std::string_view(written).substr(cut + 1);
  last = unicode_text::trim(last);
  return last.empty() ? written : std::string(last);
}

// Brings spellings of one path together: "C:\Loops\Kick.wav" and "c:/loops/kick.wav" share a key,
// so the file is reported missing once.
std::string missing_key(const std::string& written) {
  std::string key = written;
  for (char& c : key)
    if (c == '\\') c = '/';
  return unicode_text::to_lower(key);
}

using PluginKey = std::pair<std::string, std::string>;

// What the sets of one plan have in common. plan sets the project fields and `base` before the
// first call to examine, which reads them.
struct Shared {
  std::vector<ExportFile> files;
  std::vector<MissingFile> missing;
  // From missing_key to the position in `missing`. Positions stay right while that list grows,
  // where pointers would not.
  std::unordered_map<std::string, size_t> missing_index;
  // The map's order, by lower-cased name and then format, becomes the order of the preview's
  // plug-ins.
  std::map<PluginKey, ExportPlugin> plugins;
  std::vector<ExportRack> racks;
  // Keys of the files already handled, the refused ones included.
  std::set<std::string> seen_files;
  // Zip paths already taken, in lower case, so a file whose path differs from a taken one only in
  // case is given another.
  std::set<std::string> reserved;
  std::vector<OutsideFile> outside_files;
  bool in_project = false;
  fs::path project_root;
  fs::path base;  // the project folder, or the set's folder outside a project
};

// Adds one set's references, plug-ins and racks to `shared`. Unlocatable references, a legacy
// reference or a file that can't be read are errors; a file that isn't found is only noted as
// missing.
std::expected<void, std::string> examine(const PlannedSet& set, std::string_view xml, Shared& shared) {
  auto refs = organize_projects::locate_file_refs(xml);
  if (!refs) return std::unexpected(refs.error());
  // All references are checked before the first one is added. Legacy ones in a default preset
  // don't count, since the loop below skips those anyway.
  for (const auto& ref : *refs)
    if (ref.raw.legacy && !ref.raw.in_default_preset)
      return std::unexpected(
          fmt::format("{} was saved in Live 10 or older. Open it in Live, save it once, then export.", set.zip_path));

  const fs::path set_folder = set.path.parent_path();
  for (const auto& located : *refs) {
    const auto& ref = located.raw;
    // References skipped here are neither packed nor reported as missing.
    if (ref.in_default_preset || ref.relative_path_type == 7 || ref.in_last_preset) continue;
    auto found = organize_projects::resolve(ref, set_folder);
    if (!found) {
      const std::string& written = unicode_text::trim(ref.path).empty() ? ref.relative_path : ref.path;
      std::string key = missing_key(written);
      // A file already known as missing only gains this set's name; the first spelling met is the
      // one shown.
      if (auto hit = shared.missing_index.find(key); hit != shared.missing_index.end()) {
        add_once(shared.missing[hit->second].sets, set.zip_path);
      } else {
        // The size before the push is the position the new entry will get, so the index is stored
        // first.
        shared.missing_index.emplace(std::move(key), shared.missing.size());
        shared.missing.push_back(MissingFile{missing_name(written), written, {set.zip_path}});
      }
      continue;
    }
    if (in_core_library(*found)) continue;
    // Marked as seen before the refusal check, so a refused file is also listed just once however
    // many sets name it.
    if (!shared.seen_files.insert(organize_projects::path_key(*found)).second) continue;
    // The refusal rules hold only for files outside the base folder; what lies below it is packed
    // whatever its type.
    if (!zip_path_below(*found, shared.base))
      if (auto refusal = outside_file_refusal(*found)) {
        shared.outside_files.push_back({utf8::path_text(*found), std::move(*refusal)});
        continue;
      }

    struct stat info {};
    if (::stat(found->c_str(), &info) != 0)
      return std::unexpected(fmt::format("Couldn't read {}: {}", utf8::path_text(*found), os_error_text(errno)));

    ExportFile file;
    file.name = utf8_file_name(*found).value_or(FALLBACK_FILE_NAME);
    std::optional<std::string> zip_path;
    // In a project a file keeps its place below the root unless that path is taken. Outside a
    // project each file goes to the import folder.
    if (shared.in_project) {
      auto below = zip_path_below(*found, shared.project_root);
      if (below && shared.reserved.insert(unicode_text::to_lower(*below)).second) zip_path = below;
    }
    // Must be read before the fallback fills `zip_path`, or every file would count as in the
    // project.
    file.in_project = zip_path.has_value();
    if (!zip_path) {
      const std::string name = zip_safe(file.name);
      std::string candidate = fmt::format("{}/{}", IMPORTED_FOLDER, name);
      // Each failed insert means the path is taken, and the successful one reserves it. Three
      // different files named kick.wav become kick.wav, 2/kick.wav and 3/kick.wav in the import
      // folder.
      for (uint64_t n = 2; !shared.reserved.insert(unicode_text::to_lower(candidate)).second; ++n)
        candidate = fmt::format("{}/{}/{}", IMPORTED_FOLDER, n, name);
      zip_path = std::move(candidate);
    }
    file.zip_path = std::move(*zip_path);
    file.kind = file_kind(file.name);
    file.source = utf8::path_text(*found);
    file.size = static_cast<uint64_t>(info.st_size);
    shared.files.push_back(std::move(file));
  }

  auto sound = als_sound::read_set_sound(xml);
  if (!sound) return {};  // a set whose sound can't be read still exports, without plug-ins or racks

  // `shared.plugins` also holds plug-ins of earlier sets; these keys keep this set's presets from
  // being added to them.
  std::set<PluginKey> own_keys;
  for (const auto& plugin : sound->plugins) {
    // One name in two formats makes two entries, while a difference in case does not.
    PluginKey key{unicode_text::to_lower(plugin.name), plugin.format};
    own_keys.insert(key);
    auto [entry, added] = shared.plugins.try_emplace(key);
    if (added) {
      entry->second.name = plugin.name;
      entry->second.format = plugin.format;
    }
    add_once(entry->second.sets, set.zip_path);
    if (plugin.track_name) add_once(entry->second.tracks, *plugin.track_name);
  }
  // A preset is matched by plug-in name alone, so it is added to each format of that plug-in this
  // set uses.
  for (const auto& preset : sound->presets)
    for (auto& [key, entry] : shared.plugins)
      if (own_keys.contains(key) && equals_ascii_ci(entry.name, preset.plugin_name))
        add_once(entry.presets, preset.preset_name);

  for (const auto& track : sound->tracks) {
    for (const auto& device : track.devices) {
      // Only racks directly in a track's device list become entries; racks inside them are opened
      // by flatten. A rack with no branches is left out.
      if (device.kind != "rack" || device.branches.empty()) continue;
      ExportRack* rack = nullptr;
      // Racks with the same name, ignoring ASCII case, share one entry. Its devices come from the
      // first one met; later ones add only their set and track.
      for (auto& existing : shared.racks)
        if (equals_ascii_ci(existing.name, device.name)) {
          rack = &existing;
          break;
        }
      if (!rack) {
        shared.racks.push_back(ExportRack{device.name, {}, {}, {}});
        // The pointer is good only until the next push_back, so it is looked up anew for each
        // device.
        rack = &shared.racks.back();
        add_racks::flatten(device.branches, rack->devices);
      }
      add_once(rack->sets, set.zip_path);
      if (track.track_name) add_once(rack->tracks, *track.track_name);
    }
  }
  return {};
}

}  // namespace

// "Mix 1/2: final." becomes "Mix 1_2_ final". Bytes from 0x80 up are kept apart from the C1
// controls, so other UTF-8 letters come through whole.
std::string safe_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    // C1 controls (U+0080 to U+009F) are the two-byte sequences C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      // Both bytes become a single "_". A pair such as C2 A9 lies above the range and is kept.
      if (next >= 0x80 && next <= 0x9F) {
        out += '_';
        i += 2;
        continue;
      }
    }
    if (c < 32 || c == 127 || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
        c == '\\' || c == '|')
      out += '_';
    else
      out += static_cast<char>(c);
    ++i;
  }
  // Removing dots can bare a space, hence the second trim: "Song ." becomes "Song " and then
  // "Song". A text of dots alone ends up empty and gets the default name.
  std::string_view trimmed = unicode_text::trim(out);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  trimmed = unicode_text::trim(trimmed);
  return trimmed.empty() ? std::string(DEFAULT_SAFE_NAME) : std::string(trimmed);
}

// Keeps the order in which texts were first added; the comparison is exact, case included.
void add_once(std::vector<std::string>& list, std::string_view text) {
  for (const auto& existing : list)
    if (existing == text) return;
  list.emplace_back(text);
}

// Looks for the two folder names next to each other anywhere in the path, as in "/x/Resources/Core
// Library/Kick.wav", ignoring ASCII case.
bool in_core_library(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (text.empty() || text == "/" || !utf8::is_valid(text)) continue;
    parts.push_back(text);
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    if ((equals_ascii_ci(parts[i], "resources") || equals_ascii_ci(parts[i], "app-resources")) &&
        equals_ascii_ci(parts[i + 1], "core library"))
      return true;
  return false;
}

namespace add_racks {

void flatten(const std::vector<std::vector<als_sound::ChainDevice>>& branches, std::vector<RackDevice>& out) {
  // An explicit stack of (chain, next device) positions: racks nest as deep as a set likes.
  struct Position {
    const std::vector<als_sound::ChainDevice>* chain;
    size_t next;
  };
  std::vector<Position> stack;
  // Pushed in reverse so the first chain is on top and devices come out in the set's order: A, a
  // rack holding B, then C gives A, B, C.
  for (auto it = branches.rbegin(); it != branches.rend(); ++it) stack.push_back({&*it, 0});
  while (!stack.empty()) {
    Position& top = stack.back();
    if (top.next >= top.chain->size()) {
      stack.pop_back();
      continue;
    }
    // The position moves on before a nested rack's chains are pushed, because a push may
    // reallocate the stack and leave `top` dangling. `device` points into the branches and stays
    // valid.
    const auto& device = (*top.chain)[top.next++];
    if (device.kind == "rack") {
      for (auto it = device.branches.rbegin(); it != device.branches.rend(); ++it) stack.push_back({&*it, 0});
      continue;
    }
    bool known = false;
    // The first device of a name decides the kind shown; later ones with that name are dropped.
    for (const auto& existing : out)
      if (existing.name == device.name) {
        known = true;
        break;
      }
    if (!known) out.push_back(RackDevice{device.name, device.kind});
  }
}

}  // namespace add_racks

std::expected<Plan, std::string> plan(const std::vector<fs::path>& set_paths) {
  if (set_paths.empty()) return std::unexpected(std::string(NO_SETS));

  std::vector<fs::path> paths;
  KeySet chosen_keys;
  for (const auto& path : set_paths) {
    if (!has_als_extension(path)) return std::unexpected(std::string(NOT_A_SET));
    if (!regular_file_at(path))
      return std::unexpected(
          fmt::format("{} isn't on disk anymore.", utf8_file_name(path).value_or(FALLBACK_SET_NAME)));
    // A set chosen twice, even under two spellings with the same key, is planned once and causes
    // no error.
    if (!chosen_keys.insert(normalized_key(path)).second) continue;
    paths.push_back(path);
  }

  Shared shared;
  // The first set decides the project, and the others are held against it.
  const fs::path set_folder = paths.front().parent_path();
  shared.project_root = organize_projects::project_root_of(set_folder);
  // Without the info folder there is no project, and all sets must then lie in the same folder.
  shared.in_project = folder_at(shared.project_root / PROJECT_INFO_FOLDER);
  // Folders compared as the rest of the plan compares paths: "/x/./A.als" is in "/x".
  const std::string root_key = normalized_key(shared.project_root);
  const std::string folder_key = normalized_key(set_folder);
  for (size_t i = 1; i < paths.size(); ++i) {
    const fs::path parent = paths[i].parent_path();
    bool same = shared.in_project ? normalized_key(organize_projects::project_root_of(parent)) == root_key
                                  : normalized_key(parent) == folder_key;
    if (!same) return std::unexpected(std::string(ONE_PROJECT));
  }
  const fs::path base = shared.in_project ? shared.project_root : set_folder;
  shared.base = base;

  Plan result;
  ExportPreview& preview = result.preview;
  auto root_name = utf8_file_name(shared.project_root);
  // A root without a usable UTF-8 name falls back to the first set's name: "Song.v2.als" gives
  // "Song.v2 Project".
  if (shared.in_project && root_name) {
    preview.project_name = safe_name(*root_name);
  } else {
    std::string name = utf8_file_name(paths.front()).value_or(FALLBACK_SET_NAME);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    preview.project_name = fmt::format("{} Project", safe_name(name));
  }

  // Reserved before anything else, so no packed file can take this path.
  shared.reserved.insert(unicode_text::to_lower(PLUGINS_FILE));
  for (const auto& path : paths) {
    PlannedSet set;
    set.path = path;
    set.zip_path = relative_name(path, base);
    // Reserved before the set's own references are examined, so a referenced file can't be given
    // the set's path.
    shared.reserved.insert(unicode_text::to_lower(set.zip_path));
    auto xml = organize_rewrite::read_set_for_rewrite(path);
    if (!xml) return std::unexpected(xml.error());
    if (auto examined = examine(set, *xml, shared); !examined) return std::unexpected(examined.error());
    result.sets.push_back(std::move(set));
  }

  KeySet used_keys;
  for (const auto& file : shared.files) {
    // Counts the referenced files only, not the sets themselves.
    preview.total_bytes += file.size;
    used_keys.insert(organize_projects::path_key(fs::path(file.source)));
  }
  // Outside a project the base may be any folder with much else below it, so only its own entries
  // are listed.
  Listing listing = list_folder(base, shared.in_project ? PROJECT_DEPTH_LIMIT : 0);
  preview.stays_out = stays_out(listing, base, chosen_keys, used_keys);
  std::ranges::sort(shared.outside_files, {}, &OutsideFile::path);
  // Has to follow the assignment of `stays_out` above, which would otherwise replace the list with
  // an empty one.
  preview.stays_out.outside_files = std::move(shared.outside_files);
  preview.choices = choices(listing.files, base, chosen_keys);
  for (const auto& set : result.sets) preview.sets.push_back(set.zip_path);
  // The moves come last, because the sizes and used keys above are read from `shared.files`.
  preview.files = std::move(shared.files);
  preview.missing = std::move(shared.missing);
  for (auto& [key, plugin] : shared.plugins) preview.plugins.push_back(std::move(plugin));
  preview.racks = std::move(shared.racks);
  return result;
}

void to_json(nlohmann::ordered_json& out, const ExportPreview& preview) {
  using ordered_json = nlohmann::ordered_json;
  out = ordered_json::object();
  out["projectName"] = preview.project_name;
  out["sets"] = preview.sets;
  ordered_json choice_list = ordered_json::array();
  for (const auto& choice : preview.choices) choice_list.push_back(choice);
  out["choices"] = std::move(choice_list);
  ordered_json files = ordered_json::array();
  for (const auto& file : preview.files)
    files.push_back(ordered_json{{"name", file.name},     {"source", file.source},        {"zipPath", file.zip_path},
                                 {"size", file.size},     {"inProject", file.in_project}, {"kind", file.kind}});
  out["files"] = std::move(files);
  ordered_json missing = ordered_json::array();
  for (const auto& m : preview.missing)
    missing.push_back(ordered_json{{"name", m.name}, {"writtenPath", m.written_path}, {"sets", m.sets}});
  out["missing"] = std::move(missing);
  ordered_json plugins = ordered_json::array();
  for (const auto& p : preview.plugins)
    plugins.push_back(ordered_json{{"name", p.name},
                                   {"format", p.format},
                                   {"tracks", p.tracks},
                                   {"presets", p.presets},
                                   {"sets", p.sets}});
  out["plugins"] = std::move(plugins);
  ordered_json racks = ordered_json::array();
  for (const auto& r : preview.racks) {
    ordered_json devices = ordered_json::array();
    for (const auto& d : r.devices) devices.push_back(ordered_json{{"name", d.name}, {"kind", d.kind}});
    racks.push_back(ordered_json{{"name", r.name}, {"tracks", r.tracks}, {"devices", std::move(devices)}, {"sets", r.sets}});
  }
  out["racks"] = std::move(racks);
  // Converted by the to_json for StaysOut in folder_listing.cpp, as each choice above is by the
  // one for SetChoice.
  out["staysOut"] = preview.stays_out;
  out["totalBytes"] = preview.total_bytes;
  // Written as null when it has no value; plan itself does not set it.
  out["openInLive"] = preview.open_in_live ? ordered_json(*preview.open_in_live) : ordered_json();
}

}  // namespace tavrin::song_export
