/*
 * Finds Live project folders on disk, derives their names, matches them to saved projects and
 * gathers facts about one folder tree. Discovery looks at the picked folder and its direct
 * children; its result can be passed to the matching step, which compares folder keys instead of
 * raw paths. The scan walks the whole tree with an explicit stack, and each listed folder adds to
 * one shared set of counters and pushes its subfolders. Failing to inspect the root is an error,
 * while a folder that cannot be opened during the walk adds nothing and the walk goes on.
 */
#include "library/project_folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <set>

#include "core/command_error.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "sets/set_listing.hpp"
#include "store/project_keys.hpp"
#include "store/storage_state.hpp"

namespace tavrin::library {
namespace fs = std::filesystem;

namespace {

// Bytes outside A to Z pass through unchanged, so the parts of a multi-byte UTF-8 character are
// left intact and no locale is involved.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Only `text` is folded, so `lower` must already be lower case: "WAV" matches "wav", but nothing
// can match a pattern written "WAV".
bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) { return ascii_lower(a) == b; });
}

// The extension of a file name: after its last ".", none when the only dot leads the name.
std::string_view extension_of(std::string_view name) {
  // "kick.wav" gives "wav" and "mix.v2.aif" gives "aif", while ".als" gives nothing because its
  // only dot comes first.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool is_audio_extension(std::string_view extension) {
  // The size must equal the number of entries. A larger size would add an empty entry, and that
  // would match files with no extension.
  static constexpr std::array<std::string_view, 9> AUDIO = {"wav", "wave", "aif", "aiff", "flac",
                                                            "aac", "ogg",  "mp3", "m4a"};
  if (!utf8::is_valid(extension)) return false;
  return std::any_of(AUDIO.begin(), AUDIO.end(),
                     [&](std::string_view audio) { return equals_ascii_lower(extension, audio); });
}

// Times before 1970 give none, since a negative count would wrap to a huge unsigned one. Fractions
// of a millisecond are cut: 5 s and 250,999,999 ns give 5250.
std::optional<uint64_t> epoch_ms(int64_t seconds, uint32_t nanoseconds) {
  if (seconds < 0) return std::nullopt;
  return uint64_t(seconds) * 1000 + nanoseconds / 1'000'000;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  // The test comes before the addition, which could wrap. With `a` 5 below the maximum and `b` 10,
  // 10 is more than the 5 left, so the result is the maximum.
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Lists one folder of the walk: regular files counted, folders pushed, links and the rest left.
void scan_one_folder(const std::string& folder, bool is_root, std::vector<std::string>& pending,
                     ProjectFolderMetadata& facts) {
  // Only the scanned folder itself may be reached through a link the producer picked.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW));
  // A subfolder that was replaced by a link after it was listed ends here too, because O_NOFOLLOW
  // makes the open fail.
  if (fd < 0) return;
  // On success the stream owns `fd`, and closing the stream closes it; on failure it is still ours
  // to close. Until then `fd` also serves as the base for the fstatat calls.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    struct stat st {};
    // Regular files need a stat for size and time, and some file systems report no type at all. A
    // known folder skips the call.
    if (type == DT_UNKNOWN || type == DT_REG) {
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // Without following links, a link is neither a file nor a folder here, so it becomes
      // DT_UNKNOWN and is dropped below.
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      std::string child = folder;
      if (child.empty() || child.back() != '/') child.push_back('/');
      child.append(name);
      // Pushed rather than entered, so the walk keeps one directory open at a time however deep
      // the tree goes.
      pending.push_back(std::move(child));
      continue;
    }
    if (type != DT_REG) continue;
    ++facts.file_count;
    facts.total_size_bytes = saturating_add(facts.total_size_bytes, uint64_t(std::max<off_t>(st.st_size, 0)));
    if (auto modified = epoch_ms(st.st_mtim.tv_sec, uint32_t(st.st_mtim.tv_nsec)))
      facts.latest_file_modified_at_ms = std::max(facts.latest_file_modified_at_ms.value_or(0), *modified);
    std::string_view extension = extension_of(name);
    if (is_audio_extension(extension)) ++facts.audio_file_count;
    // Sets are counted in the scanned folder itself. "Song/Song.als" counts here, while
    // "Song/Backup/Song.als" adds to the file count alone.
    if (is_root && equals_ascii_lower(extension, "als")) ++facts.als_file_count;
  }
  ::closedir(dir);
}

}  // namespace

// "/Music/Night Drive Project/" loses its last slash, yields "Night Drive Project" and ends as
// "Night Drive". The path "/" leaves no component and gets the fallback name.
std::string display_name_from_path(std::string_view path) {
  std::string_view rest = path;
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string_view component = rest.substr(rest.rfind('/') == std::string_view::npos ? 0 : rest.rfind('/') + 1);
  std::string_view stem = component;
  if (size_t dot = component.rfind('.'); dot != std::string_view::npos && dot != 0) stem = component.substr(0, dot);
  // The stem step would turn ".." into ".", so it is emptied here to reach the fallback name. A
  // stem that is not valid UTF-8 also ends there.
  if (component == "..") stem = {};
  std::string name;
  if (utf8::is_valid(stem)) {
    std::string_view trimmed = unicode_text::trim(stem);
    constexpr std::string_view SUFFIX = " Project";
    // The suffix starts with a space and the text is already trimmed, so a folder named just
    // "Project" keeps its name.
    if (trimmed.size() >= SUFFIX.size() && trimmed.ends_with(SUFFIX)) trimmed.remove_suffix(SUFFIX.size());
    name = std::string(unicode_text::trim(trimmed));
  }
  return name.empty() ? std::string(CONNECTED_PROJECT_NAME) : name;
}

std::expected<std::vector<DiscoveredProject>, std::string> discover_ableton_projects(std::string_view folder) {
  const fs::path picked(folder);
  std::error_code ec;
  if (!fs::is_directory(picked, ec)) return std::unexpected(std::string("That path is not a folder."));
  fs::directory_iterator it(picked, ec);
  if (ec) return std::unexpected("Failed to read folder: " + os_error_text(ec));
  std::vector<DiscoveredProject> found;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected("Failed to read folder entry: " + os_error_text(ec));
    const fs::path& child = it->path();
    if (equals_ascii_lower(child.filename().native(), "backup")) continue;
    // A separate error code: trouble with one child skips that child and must not reach the check
    // after the loop, which would fail the whole discovery.
    std::error_code type_ec;
    if (!fs::is_directory(child, type_ec)) continue;
    if (!set_listing::folder_contains_als(child)) continue;
    std::string text = utf8::path_text(child);
    // Braced initialisers run left to right, so the name is derived before `text` is moved away.
    found.push_back({display_name_from_path(text), std::move(text)});
  }
  // A failed increment turns the iterator into the end iterator, and the loop stops as if it had
  // finished. This check tells that apart from a real end.
  if (ec) return std::unexpected("Failed to read folder entry: " + os_error_text(ec));
  if (set_listing::folder_contains_als(picked))
    found.push_back({display_name_from_path(folder), std::string(folder)});

  // Each name is lower-cased once and paired with its index, instead of on every comparison. An
  // index appears once, so moving the entries out afterwards takes each a single time.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(found.size());
  for (size_t i = 0; i < found.size(); ++i) keys.emplace_back(unicode_text::to_lower(found[i].display_name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DiscoveredProject> sorted;
  sorted.reserve(found.size());
  for (const auto& [key, index] : keys) sorted.push_back(std::move(found[index]));
  return sorted;
}

// Paths that yield no key are left out on both sides. Two projects on the same folder are both
// returned.
std::vector<std::string> projects_in_folders(const std::vector<SavedProject>& projects,
                                             const std::vector<DiscoveredProject>& discovered) {
  std::set<std::string> keys;
  for (const auto& project : discovered)
    if (auto key = storage::project_folder_key(project.path)) keys.insert(std::move(*key));
  std::vector<std::string> ids;
  for (const auto& project : projects) {
    if (!project.ableton_path) continue;
    auto key = storage::project_folder_key(*project.ableton_path);
    if (key && keys.contains(*key)) ids.push_back(project.id);
  }
  return ids;
}

std::expected<ProjectFolderMetadata, std::string> scan_project_folder_metadata(std::string_view folder,
                                                                               const FolderVisit& visit) {
  const std::string root(folder);
  struct statx own {};
  // No flags, so a link given as the root is followed, which agrees with how the walk opens the
  // root.
  if (::statx(AT_FDCWD, root.c_str(), 0, STATX_TYPE | STATX_MTIME | STATX_BTIME, &own) != 0)
    return std::unexpected("Failed to inspect project folder: " + os_error_text(errno));
  if (!S_ISDIR(own.stx_mode)) return std::unexpected(std::string("That project source is not a folder."));

  ProjectFolderMetadata facts;
  // The mask tells which times the file system really supplied. A missing birth time stays none
  // instead of showing as 1970.
  if (own.stx_mask & STATX_BTIME) facts.created_at_ms = epoch_ms(own.stx_btime.tv_sec, own.stx_btime.tv_nsec);
  if (own.stx_mask & STATX_MTIME) facts.modified_at_ms = epoch_ms(own.stx_mtime.tv_sec, own.stx_mtime.tv_nsec);

  // One stack of pending folders and no list of files: memory follows the tree's breadth only.
  if (visit) visit(root);
  std::vector<std::string> pending;
  scan_one_folder(root, true, pending, facts);
  while (!pending.empty()) {
    // Moved out before the pop, which destroys the element. Taking from the back makes the walk
    // depth-first.
    std::string next = std::move(pending.back());
    pending.pop_back();
    if (visit) visit(next);
    scan_one_folder(next, false, pending, facts);
  }
  // Stamped after the walk, so it marks when the facts were complete.
  facts.scanned_at_ms = storage::now_ms();
  return facts;
}

}  // namespace tavrin::library
