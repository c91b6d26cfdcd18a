/*
 * Recognises sets, backup copies and versions of a song by file name, and makes typed names fit
 * for folders. group_sets uses strip_als and backup_parts to tell main sets from backups, and
 * matches the two by lower-cased name. song_key goes further and runs the drop_ helpers over the
 * name until nothing more comes off. Those helpers shorten the string in place, look for
 * lower-case words, and leave it alone when only white space would remain.
 */
#include "organize/organize_projects.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"

namespace tavrin::organize_projects {
namespace fs = std::filesystem;
namespace {

// Without the dot, as has_extension expects; letter case doesn't matter there.
constexpr std::array<std::string_view, 11> AUDIO_EXTENSIONS = {"wav", "wave", "aif", "aiff", "flac", "mp3",
                                                                "m4a", "aac", "ogg", "mp4",  "mov"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == ' ' || c == '-' || c == '_'; }
bool blank(std::string_view text) { return unicode_text::trim(text).empty(); }

// Folds A to Z alone; other bytes, including those of accented letters, must match exactly.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Both bounds are inclusive, and npos as `max` means no upper limit.
bool all_digits(std::string_view text, size_t min, size_t max) {
  return text.size() >= min && text.size() <= max && std::all_of(text.begin(), text.end(), is_digit);
}

// `text` without the Unicode white space at its end.
std::string_view trim_end(std::string_view text) {
  // The trimmed view points into `text`, so the distance between the two starts is the white space
  // in front, which is kept.
  std::string_view trimmed = unicode_text::trim(text);
  if (trimmed.empty()) return text.substr(0, 0);
  return text.substr(0, static_cast<size_t>(trimmed.data() - text.data()) + trimmed.size());
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The file name as UTF-8, or "" when there is none or it is not valid UTF-8.
std::string utf8_file_name(const fs::path& path) {
  std::string name = path.filename().native();
  return utf8::is_valid(name) ? name : std::string();
}

// A date of three numbers at the end: ‹song 12-31-2023› → ‹song›.
void drop_date(std::string& s) {
  // Filled from the right: in ‹song 12-31-2023› the separators are found at 10, 7 and 4, which
  // makes the three numbers "12", "31" and "2023".
  std::array<size_t, 3> seps{};
  size_t found = 0;
  for (size_t i = s.size(); i-- > 0 && found < 3;)
    if (is_separator(s[i])) seps[found++] = i;
  if (found < 3) return;
  std::string_view view = s;
  auto a = view.substr(seps[2] + 1, seps[1] - seps[2] - 1);
  auto b = view.substr(seps[1] + 1, seps[0] - seps[1] - 1);
  auto c = view.substr(seps[0] + 1);
  // A date with the year first, as in ‹song 2023-12-31›, stays, because the first number may have
  // two digits at most.
  if (all_digits(a, 1, 2) && all_digits(b, 1, 2) && all_digits(c, 2, 4) && !blank(view.substr(0, seps[2])))
    s.resize(seps[2]);
}

// A version at the end: ‹song v2›, ‹song version 2›, ‹forever 2› → ‹fore›.
void drop_version(std::string& s) {
  // Ends just past the last separator: 5 in ‹song v2›, with "song" before it and "v2" as the tail.
  // At 0 there is no separator and nothing to drop.
  size_t sep = s.size();
  while (sep > 0 && !is_separator(s[sep - 1])) --sep;
  if (sep == 0) return;
  std::string_view before = std::string_view(s).substr(0, sep - 1);
  std::string_view tail = std::string_view(s).substr(sep);
  if (tail.size() >= 2 && tail[0] == 'v' && all_digits(tail.substr(1), 1, std::string_view::npos)) {
    if (!blank(before)) s.resize(before.size());
    return;
  }
  // A bare number goes only together with "version" or "ver" before it, so ‹song 2› stays as it
  // is.
  if (!all_digits(tail, 1, std::string_view::npos)) return;
  std::string_view rest = trim_end(before);
  if (ends_with(rest, "version")) rest.remove_suffix(7);
  else if (ends_with(rest, "ver")) rest.remove_suffix(3);
  else return;
  // ‹song version 2› leaves "song " with its space, which the next round in song_key takes off.
  if (!blank(rest)) s.resize(rest.size());
}

// A copy mark at the end: ‹song copy›, ‹song-copy.1›, ‹song copy 2› → ‹song›.
void drop_copy(std::string& s) {
  // Steps back over a copy number and its spacing: in ‹song-copy.1› `end` becomes 9, just past
  // "copy".
  size_t end = s.size();
  while (end > 0 && (is_digit(s[end - 1]) || s[end - 1] == ' ' || s[end - 1] == '.')) --end;
  std::string_view before = std::string_view(s).substr(0, end);
  // Five is "copy" plus the separator that must stand before it, so ‹photocopy› is not cut.
  if (!ends_with(before, "copy") || end < 5) return;
  size_t sep = end - 5;
  if (!is_separator(s[sep]) || blank(before.substr(0, sep))) return;
  s.resize(sep);
}

// A bracketed number at the end: ‹song (2)› → ‹song›.
void drop_bracket_number(std::string& s) {
  if (s.empty() || s.back() != ')') return;
  size_t open = s.rfind('(');
  if (open == std::string::npos) return;
  // Empty brackets and words, as in ‹song (live)›, are no number and stay.
  if (!all_digits(std::string_view(s).substr(open + 1, s.size() - open - 2), 1, std::string_view::npos)) return;
  std::string_view t = trim_end(std::string_view(s).substr(0, open));
  if (!t.empty()) s.resize(t.size());
}

// The length of a control character (U+0000–U+001F, U+007F–U+009F) at the offset, or 0.
size_t control_at(std::string_view text, size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 || c == 0x7F) return 1;
  // U+0080 to U+009F are two bytes in UTF-8, C2 and then 80 to 9F. C2 before any other byte starts
  // a printable character or a no-break space and is left alone.
  if (c == 0xC2 && i + 1 < text.size()) {
    auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

}  // namespace

std::optional<std::string> strip_als(std::string_view file_name) {
  // Only the last dot counts: ‹song.v2.als› gives ‹song.v2›, and ‹.als› gives an empty name, which
  // is not the same as none.
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || !equals_ascii_ci(file_name.substr(dot + 1), "als")) return std::nullopt;
  return std::string(file_name.substr(0, dot));
}

std::optional<BackupParts> backup_parts(std::string_view file_name) {
  auto stem = strip_als(file_name);
  if (!stem) return std::nullopt;
  // Searching from the end lets the song name hold brackets itself: ‹Song [a] [2024-03-01
  // 120000].als› has the base ‹Song [a]›.
  size_t open = stem->rfind(" [");
  if (open == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stem).substr(open + 2);
  // 17 characters of stamp and the closing bracket.
  if (rest.size() != 18 || rest.back() != ']') return std::nullopt;
  static constexpr std::string_view SHAPE = "dddd-dd-dd dddddd";
  // Checks the form alone, digit for digit; a month of 99 would pass.
  for (size_t i = 0; i < SHAPE.size(); ++i) {
    if (SHAPE[i] == 'd' ? !is_digit(rest[i]) : rest[i] != SHAPE[i]) return std::nullopt;
  }
  std::string base = stem->substr(0, open);
  if (blank(base)) return std::nullopt;
  return BackupParts{std::move(base), std::string(rest.substr(0, 17))};
}

std::vector<SetGroup> group_sets(const std::vector<fs::path>& sets) {
  // Main sets are gathered in a first pass, so a backup finds its main set wherever the two stand
  // in the list.
  std::map<std::string, SetGroup> mains;
  for (const auto& path : sets) {
    std::string file_name = utf8_file_name(path);
    if (backup_parts(file_name)) continue;
    // A name without ".als" is used whole.
    std::string name = strip_als(file_name).value_or(file_name);
    std::string key = unicode_text::to_lower(name);
    mains.insert_or_assign(std::move(key), SetGroup{std::move(name), path, {}});
  }
  std::map<std::string, std::vector<std::pair<std::string, fs::path>>> orphans;
  for (const auto& path : sets) {
    auto parts = backup_parts(utf8_file_name(path));
    if (!parts) continue;
    std::string key = unicode_text::to_lower(parts->base);
    if (auto main = mains.find(key); main != mains.end()) main->second.backups.push_back(path);
    else orphans[key].emplace_back(std::move(parts->stamp), path);
  }
  std::vector<SetGroup> groups;
  for (auto& [key, group] : mains) groups.push_back(std::move(group));
  for (auto& [key, copies] : orphans) {
    // The stamp has a fixed width and runs from year to second, so byte order is time order. Of
    // equal stamps the one later in the list ends up last and becomes the main set.
    std::stable_sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    SetGroup group;
    group.main = copies.back().second;
    // Never none here, as a path enters `orphans` only after its name gave backup parts.
    group.name = backup_parts(utf8_file_name(group.main))->base;
    copies.pop_back();
    for (auto& copy : copies) group.backups.push_back(std::move(copy.second));
    groups.push_back(std::move(group));
  }
  for (auto& group : groups) std::sort(group.backups.begin(), group.backups.end());
  std::stable_sort(groups.begin(), groups.end(), [](const SetGroup& a, const SetGroup& b) { return name_less(a.name, b.name); });
  return groups;
}

std::string song_key(std::string_view name) {
  std::string s = unicode_text::to_lower(name);
  // One mark can hide another, so the rounds go on until one changes nothing. ‹Song v2 copy› loses
  // "copy" in the first round and "v2" in the second. Each step can only shorten the text, so the
  // loop ends.
  for (;;) {
    const std::string before = s;
    while (!s.empty() && (is_separator(s.back()) || s.back() == '.')) s.pop_back();
    drop_date(s);
    drop_version(s);
    drop_copy(s);
    drop_bracket_number(s);
    if (s == before || blank(s)) break;
  }
  std::string key(unicode_text::trim(s));
  // A name made of separators alone, such as ‹---›, would leave nothing, so it keeps its
  // lower-cased self as key.
  return key.empty() ? unicode_text::to_lower(name) : key;
}

std::string clean_song_name(std::string_view name) {
  static constexpr std::string_view FORBIDDEN = "\"*/:<>?\\|";
  std::string spaced;
  spaced.reserve(name.size());
  // Unwanted characters become spaces first, so the second loop can merge them with the spaces
  // around them: ‹A/B: mix...› turns into ‹A B  mix...› and ends as ‹A B mix›.
  for (size_t i = 0; i < name.size();) {
    if (size_t control = control_at(name, i)) {
      spaced += ' ';
      i += control;
    } else {
      spaced += FORBIDDEN.find(name[i]) == std::string_view::npos ? name[i] : ' ';
      ++i;
    }
  }
  std::string cleaned;
  for (size_t i = 0; i < spaced.size();) {
    if (size_t space = utf8::white_space_at(spaced, i)) {
      i += space;
      continue;
    }
    size_t end = i;
    while (end < spaced.size() && utf8::white_space_at(spaced, end) == 0) ++end;
    if (!cleaned.empty()) cleaned += ' ';
    cleaned.append(spaced, i, end - i);
    i = end;
  }
  while (!cleaned.empty() && (cleaned.back() == '.' || cleaned.back() == ' ')) cleaned.pop_back();
  return cleaned;
}

bool has_extension(const fs::path& path, std::string_view extension) {
  // The extension comes with its dot, which is cut off below. A file named just ".wav" has none.
  const std::string ext = path.extension().native();
  return !ext.empty() && equals_ascii_ci(std::string_view(ext).substr(1), extension);
}

bool is_audio(const fs::path& path) {
  if (!utf8::is_valid(path.extension().native())) return false;
  return std::any_of(AUDIO_EXTENSIONS.begin(), AUDIO_EXTENSIONS.end(),
                     [&](std::string_view ext) { return has_extension(path, ext); });
}

bool same_drive(const fs::path& a, const fs::path& b) {
  struct stat first {};
  struct stat second {};
  // stat follows symbolic links, so a link is judged by the device of its target. A path that
  // can't be read gives false.
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev;
}

std::string path_string(const fs::path& path) { return utf8::path_text(path); }

std::string file_name_of(const fs::path& path) { return utf8::path_text(path.filename()); }

bool name_less(std::string_view a, std::string_view b) { return unicode_text::to_lower(a) < unicode_text::to_lower(b); }

bool is_live_project(const fs::path& folder) {
  std::error_code ec;
  // With the error code a folder that can't be looked at gives false instead of throwing.
  return fs::is_directory(folder / "Ableton Project Info", ec);
}

void to_json(nlohmann::ordered_json& out, const SetGroup& group) {
  out = nlohmann::ordered_json::object();
  out["name"] = group.name;
  out["main"] = group.main.native();
  auto& backups = out["backups"] = nlohmann::ordered_json::array();
  for (const auto& backup : group.backups) backups.push_back(backup.native());
}

}  // namespace tavrin::organize_projects
