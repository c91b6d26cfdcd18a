/*
 * Lists an export's base folder, sorts what it finds into set choices and leftovers, and turns
 * file paths into zip paths. list_folder makes one bounded walk; choices and stays_out then work
 * from its result, and choices asks the disk again only for modification times. Files are matched
 * against the chosen and used sets by normalized_key, so those sets must hold keys of the same
 * form. Zip paths and names are cut by components, which works on the text alone and never touches
 * the disk.
 */
#include "song_export/folder_listing.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "sets/file_references.hpp"
#include "sets/set_listing.hpp"

namespace tavrin::song_export {
namespace fs = std::filesystem;
namespace {

enum class Part { Root, Current, Parent, Name };

// The text is a view into the string given to components, so that string must outlive the parts.
struct Component {
  Part part;
  std::string_view text;
};

// Components as a path reader sees them: repeated and trailing separators vanish, "." is only
// kept as the very first component.
std::vector<Component> components(const std::string& text) {
  // "/a//b/./c/" gives the root, a, b and c; "./a/../b" gives ".", a, ".." and b. A ".." is kept
  // and not resolved, so that joined_names can refuse it.
  std::vector<Component> out;
  std::string_view rest(text);
  if (!rest.empty() && rest.front() == '/') {
    out.push_back({Part::Root, "/"});
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  }
  // After a root no "." counts as first, so "/./a" reads the same as "/a".
  bool first = out.empty();
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (piece.empty()) continue;
    if (piece == ".") {
      if (first) out.push_back({Part::Current, piece});
    } else if (piece == "..") {
      out.push_back({Part::Parent, piece});
    } else {
      out.push_back({Part::Name, piece});
    }
    first = false;
  }
  return out;
}

// One unfit part refuses the whole path, so a caller never gets a path with a step left out.
// Nothing left after `from` is refused too: the base folder itself has no zip path.
std::optional<std::string> joined_names(const std::vector<Component>& parts, size_t from) {
  if (from >= parts.size()) return std::nullopt;
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (parts[i].part != Part::Name || !utf8::is_valid(parts[i].text)) return std::nullopt;
    if (i > from) out += '/';
    for (char c : parts[i].text) out += c == '\\' ? '_' : c;
  }
  return out;
}

// stat follows symbolic links, so a link to a folder counts as a folder.
bool is_folder(const fs::path& path, bool& readable) {
  struct stat info {};
  readable = ::stat(path.c_str(), &info) == 0;
  return readable && S_ISDIR(info.st_mode);
}

// The text after the last dot: "kick.v2.wav" gives "wav", while "kick." and "kick" both give an
// empty text.
std::string_view extension_of(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot + 1);
}

// A time before 1970 counts as unknown, because the unsigned result can't hold it. 12 s and
// 345,678,901 ns give 12,345.
std::optional<uint64_t> modified_ms(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return std::nullopt;
  return uint64_t(info.st_mtim.tv_sec) * 1000 + uint64_t(info.st_mtim.tv_nsec) / 1'000'000;
}

}  // namespace

// Bytes other than A to Z must match exactly, so an accented letter differs from its other case.
// Folding never changes the length, which is why unequal sizes can be turned away first.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool has_als_extension(const fs::path& path) { return set_listing::has_als_extension(path); }

std::string normalized_key(const fs::path& path) {
  return organize_projects::path_key(organize_projects::normalize(path));
}

// A trailing slash doesn't hide the name: "/a/b/" gives "b", where filename() would be empty. "/"
// and "a/.." have no name to give.
std::optional<std::string> utf8_file_name(const fs::path& path) {
  auto parts = components(path.native());
  if (parts.empty() || parts.back().part != Part::Name) return std::nullopt;
  if (!utf8::is_valid(parts.back().text)) return std::nullopt;
  return std::string(parts.back().text);
}

// Walks depth-first from an explicit stack, with the base at depth 0. A limit of 0 lists the
// base's own entries and enters no folder below it, apart from counting backups.
Listing list_folder(const fs::path& base, size_t depth_limit) {
  Listing listing;
  std::vector<std::pair<fs::path, size_t>> stack{{base, 0}};
  size_t counted = 0;
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    // Entries are gathered and sorted first because a directory hands them out in no fixed order.
    // Without this, the listing and the place where a truncated walk stops could change between
    // runs.
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    for (const auto& entry : entries) {
      // Folders count as well as files. The 5000th entry is still taken; the 5001st ends the walk,
      // and what was gathered so far is returned.
      if (++counted > MAX_LISTED_ENTRIES) {
        listing.truncated = true;
        return listing;
      }
      bool readable = false;
      if (is_folder(entry, readable)) {
        const std::string name = entry.filename().native();
        // This comes before the depth check, so a Backup folder is counted even where the walk
        // goes no deeper.
        if (equals_ascii_ci(name, BACKUP_FOLDER)) {
          // Live's backups are counted, never walked; what they hold costs nothing against the limit.
          std::error_code backup_ec;
          fs::directory_iterator backup(entry, backup_ec);
          if (backup_ec) continue;
          for (fs::directory_iterator end; backup != end; backup.increment(backup_ec)) {
            if (backup_ec) break;
            if (has_als_extension(backup->path())) ++listing.backups;
          }
        } else if (depth < depth_limit && !equals_ascii_ci(name, PROJECT_INFO_FOLDER)) {
          stack.emplace_back(entry, depth + 1);
        }
        continue;
      }
      listing.files.push_back(entry);
    }
  }
  return listing;
}

namespace {

std::string lower_extension(std::string_view name) {
  std::string ext(extension_of(name));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

}  // namespace

// "Kick.WAV" is a "sample". A set file is "other", so callers that look for sets must ask
// has_als_extension.
std::string file_kind(std::string_view name) {
  std::string ext = lower_extension(name);
  if (ext.empty()) return "other";
  static const char* const samples[] = {"wav", "wave", "aif", "aiff", "flac", "mp3", "m4a", "aac", "ogg"};
  for (const char* sample : samples)
    if (ext == sample) return "sample";
  if (ext == "amxd") return "device";
  return "other";
}

// Just the folders above the file are checked for a leading dot, not its own name:
// "/home/.cache/kick.wav" is refused as hidden. "." and ".." are steps in the path and don't
// count.
std::optional<std::string> outside_file_refusal(const fs::path& path) {
  for (const auto& part : path.parent_path())
    if (part.native().size() > 1 && part.native().front() == '.' && part.native() != "..")
      return std::string(HIDDEN_FOLDER_REASON);
  // A name that isn't UTF-8 gives an empty extension here and so is refused as not usable.
  std::string ext = lower_extension(utf8_file_name(path).value_or(""));
  // Wider than the samples in file_kind: a "caf" file passes here and still has the kind "other".
  static const char* const usable[] = {"wav", "wave", "aif", "aiff", "aifc", "flac", "mp3", "m4a", "aac", "ogg", "caf",
                                       "mid", "midi", "adg", "adv", "alc", "agr", "ams", "amxd"};
  for (const char* known : usable)
    if (ext == known) return std::nullopt;
  return std::string(NOT_USABLE_REASON);
}

// An absolute path gives nothing, since its root is not a plain name.
std::optional<std::string> relative_zip_path(const fs::path& relative) {
  return joined_names(components(relative.native()), 0);
}

// Comparing whole parts keeps "/a/bc/x.wav" from passing as below "/a/b", which a plain text
// prefix would allow. Case counts, and neither path is normalized first.
std::optional<std::string> zip_path_below(const fs::path& path, const fs::path& base) {
  auto whole = components(path.native());
  auto prefix = components(base.native());
  if (prefix.size() > whole.size()) return std::nullopt;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (prefix[i].part != whole[i].part || prefix[i].text != whole[i].text) return std::nullopt;
  return joined_names(whole, prefix.size());
}

std::string relative_name(const fs::path& path, const fs::path& base) {
  if (auto below = zip_path_below(path, base)) return *below;
  // zip_path_below replaces backslashes itself, so this way out has to do the same.
  if (auto name = utf8_file_name(path)) {
    std::replace(name->begin(), name->end(), '\\', '_');
    return *name;
  }
  return FALLBACK_SET_NAME;
}

void sorted(std::vector<std::string>& texts) {
  // Each text is lower-cased once, not at every comparison. The index leads back to the original
  // spelling, which is what is returned.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) keys.emplace_back(unicode_text::to_lower(texts[i]), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (auto& [key, index] : keys) out.push_back(std::move(texts[index]));
  texts = std::move(out);
}

std::vector<SetChoice> choices(const std::vector<fs::path>& files, const fs::path& base, const KeySet& chosen_keys) {
  struct Entry {
    SetChoice choice;
    std::string lower_name;
  };
  std::vector<Entry> entries;
  for (const auto& file : files) {
    if (!has_als_extension(file)) continue;
    SetChoice choice;
    choice.path = utf8::path_text(file);
    choice.name = relative_name(file, base);
    choice.saved_at_ms = modified_ms(file);
    choice.chosen = chosen_keys.contains(normalized_key(file));
    // Must be taken before `choice` is moved into the entry on the next line.
    std::string lower = unicode_text::to_lower(choice.name);
    entries.push_back({std::move(choice), std::move(lower)});
  }
  // Latest save first, then sets whose time is unknown; equal or unknown times fall back to the
  // lower-cased name. The order is what makes the front entry the newest below.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const auto& ta = a.choice.saved_at_ms;
    const auto& tb = b.choice.saved_at_ms;
    if (ta && tb && *ta != *tb) return *ta > *tb;
    if (ta.has_value() != tb.has_value()) return ta.has_value();
    return a.lower_name < b.lower_name;
  });
  std::vector<SetChoice> out;
  out.reserve(entries.size());
  for (auto& entry : entries) out.push_back(std::move(entry.choice));
  if (!out.empty()) out.front().newest = true;
  return out;
}

// Reports each listed file that is neither chosen nor used, if it is audio or a set; other kinds
// are passed over. `outside_files` stays empty here, because a folder listing can't know them, and
// plan fills it in.
StaysOut stays_out(const Listing& listing, const fs::path& base, const KeySet& chosen_keys, const KeySet& used_keys) {
  StaysOut out;
  out.backups = listing.backups;
  out.truncated = listing.truncated;
  for (const auto& file : listing.files) {
    std::string key = normalized_key(file);
    if (chosen_keys.contains(key) || used_keys.contains(key)) continue;
    std::string name = utf8_file_name(file).value_or(FALLBACK_SET_NAME);
    if (file_kind(name) == "sample")
      out.unused_audio.push_back(relative_name(file, base));
    else if (has_als_extension(file))
      out.other_sets.push_back(relative_name(file, base));
  }
  sorted(out.other_sets);
  sorted(out.unused_audio);
  return out;
}

void to_json(nlohmann::ordered_json& out, const SetChoice& choice) {
  out = nlohmann::ordered_json::object();
  out["path"] = choice.path;
  out["name"] = choice.name;
  // An unknown time is written as null, so the key is present either way.
  out["savedAtMs"] = choice.saved_at_ms ? nlohmann::ordered_json(*choice.saved_at_ms) : nlohmann::ordered_json();
  out["newest"] = choice.newest;
  out["chosen"] = choice.chosen;
}

void to_json(nlohmann::ordered_json& out, const StaysOut& stays) {
  out = nlohmann::ordered_json::object();
  out["otherSets"] = stays.other_sets;
  out["unusedAudio"] = stays.unused_audio;
  nlohmann::ordered_json outside = nlohmann::ordered_json::array();
  for (const auto& file : stays.outside_files) outside.push_back({{"path", file.path}, {"reason", file.reason}});
  out["outsideFiles"] = std::move(outside);
  out["backups"] = stays.backups;
  out["truncated"] = stays.truncated;
}

}  // namespace tavrin::song_export
