/*
 * Installs the bundled control surface script into an Ableton User Library, and repairs an
 * installed copy that no longer matches the bundled one. Both paths end in write_script_into,
 * which checks the folder, copies and verifies the shipped files, then removes leftovers. A repair
 * fills an AutoRepairReport, from which the log lines and the two notices are derived.
 * check_and_repair_installed_script stores those notices as managed state, where replaced_this_run
 * and repair_failed_this_run find them later.
 */
#include "setup/script_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/command_error.hpp"
#include "setup/install_prefs.hpp"
#include "setup/install_targets.hpp"
#include "setup/path_text.hpp"
#include "setup/shipped_script.hpp"
#include "setup/updater_manifest.hpp"
#include "shell/console.hpp"
#include "shell/logging.hpp"
#include "shell/managed_state.hpp"

namespace tavrin::setup {
namespace {

namespace fs = std::filesystem;

constexpr const char* LOG_TARGET = "tavrin_studio_lib::install";

std::shared_ptr<spdlog::logger> logger() { return shell::logger(LOG_TARGET); }

std::expected<std::string, std::string> read_bytes(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt a read before any byte arrives; that is no failure, so the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error number is saved first because close may overwrite errno.
      int error = errno;
      ::close(fd);
      return std::unexpected(os_error_text(error));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Copies a file over another, keeping the source's permission bits. A symbolic link in the
// destination's place is replaced, never written through, so no file outside the install
// folder is overwritten.
std::expected<void, std::string> copy_over(const fs::path& from, const fs::path& to) {
  // The source is read completely before the destination is touched, so an unreadable source
  // leaves the old file as it was.
  auto bytes = read_bytes(from);
  if (!bytes) return std::unexpected(bytes.error());
  struct stat source {};
  // The mask keeps the permission bits and drops the file type bits that st_mode also holds. If
  // the source cannot be examined, 0644 is used.
  mode_t mode = ::stat(from.c_str(), &source) == 0 ? (source.st_mode & 07777) : 0644;
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode) && ::unlink(to.c_str()) != 0)
    return std::unexpected(os_error_text(errno));
  // O_NOFOLLOW makes the open fail if a link has appeared here since the check above. The mode
  // given to open is cut by the umask and ignored for a file that already exists, which is why
  // fchmod sets it again after the writing.
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  // One write may take fewer bytes than offered. With 10 bytes to go and 6 taken, the next round
  // starts at offset 6 and offers 4.
  for (size_t done = 0; done < bytes->size();) {
    ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return std::unexpected(os_error_text(error));
    }
    done += static_cast<size_t>(n);
  }
  ::fchmod(fd, mode);
  // Some file systems report a failed write only at close, so its result decides whether the copy
  // counts.
  if (::close(fd) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

// A path written the way the log quotes it: in double quotes, quotes and backslashes escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", static_cast<int>(c));
        else out += c;
    }
  }
  return out + "\"";
}

// Links are followed, so a link to a regular file counts. An error, such as a missing path, gives
// false.
bool is_regular_following(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The install folder or its "Remote Scripts" parent is a symbolic link: writing there could land
// anywhere the link points.
bool either_is_link(const fs::path& install_dir) {
  // Just these two levels are tested; a link higher up, such as a User Library kept on another
  // drive, is accepted. A folder that does not exist yet is no link and passes.
  for (const fs::path& folder : {install_dir, install_dir.parent_path()}) {
    std::error_code error;
    if (fs::symlink_status(folder, error).type() == fs::file_type::symlink) return true;
  }
  return false;
}

// Names of the regular files (by their own type: links and folders don't count) in the install
// folder that the shipped list does not hold. An unlistable folder or entry gives nothing.
std::vector<std::string> unshipped_regular_files(const fs::path& install_dir, const std::vector<std::string>& files) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator entries(install_dir, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    std::error_code type_error;
    if (entries->symlink_status(type_error).type() != fs::file_type::regular) continue;
    std::string name = entries->path().filename().string();
    if (std::find(files.begin(), files.end(), name) == files.end()) names.push_back(std::move(name));
  }
  return names;
}

// Live's default User Library that does not exist yet: installing makes it, as Live itself would on
// its first start. Any other missing folder (a drive not mounted, a typing slip) is left alone.
bool library_yet_to_be_made(const InstallPlaces& places, const fs::path& root) {
  std::error_code error;
  // The link itself is examined, so a dangling link counts as existing and gives false. So does a
  // path that cannot be examined for lack of permission.
  if (fs::symlink_status(root, error).type() != fs::file_type::not_found) return false;
  const auto defaults = default_user_libraries(places);
  return std::any_of(defaults.begin(), defaults.end(), [&](const fs::path& place) { return same_path(place, root); });
}

}  // namespace

// Returns the sorted names of what was removed. Removal starts only after all shipped files are
// copied and verified, so a failed copy deletes no leftovers. Files already copied before a
// failure stay; there is no rollback.
std::expected<std::vector<std::string>, std::string> write_script_into(const fs::path& install_dir,
                                                                       const fs::path& shipped_dir,
                                                                       const std::vector<std::string>& files) {
  const auto refusal = fmt::format(
      "[INSTALL_FOLDER_GUARD] Refusing to write there: the install folder must be a real directory named \"{}\" "
      "inside \"{}\".",
      SCRIPT_DIR_NAME, REMOTE_SCRIPTS_DIR_NAME);
  // The names and links are tested before any folder is made, so a wrong path leaves nothing
  // behind on disk.
  if (last_component(install_dir) != SCRIPT_DIR_NAME ||
      last_component(install_dir.parent_path()) != REMOTE_SCRIPTS_DIR_NAME || either_is_link(install_dir))
    return std::unexpected(refusal);
  std::error_code error;
  fs::create_directories(install_dir, error);
  if (error)
    return std::unexpected(
        ctx_file(os_error_text(error), "INSTALL_FOLDER_CREATE", "Creating the script folder", install_dir.string()));
  if (either_is_link(install_dir)) return std::unexpected(refusal);  // linked while the folders were made

  for (const auto& name : files) {
    const fs::path shipped = shipped_dir / name;
    const fs::path installed = install_dir / name;
    if (auto copied = copy_over(shipped, installed); !copied)
      return std::unexpected(
          ctx_file(copied.error(), "INSTALL_SCRIPT_COPY", "Copying the Tavrin script", installed.string()));
    // Both files are read from disk again instead of trusting the copy's own buffer, so the
    // comparison covers what can really be read back.
    auto expected = read_bytes(shipped);
    if (!expected)
      return std::unexpected(
          ctx_file(expected.error(), "INSTALL_VERIFY", "Checking the bundled script", shipped.string()));
    auto actual = read_bytes(installed);
    if (!actual)
      return std::unexpected(
          ctx_file(actual.error(), "INSTALL_VERIFY", "Checking the installed script", installed.string()));
    if (*expected != *actual)
      return std::unexpected(
          fmt::format("[INSTALL_VERIFY] Installed file {} does not match the copy bundled with Tavrin.", name));
  }

  std::vector<std::string> removed;
  const fs::path cache = install_dir / "__pycache__";
  std::error_code cache_error;
  // Python keeps compiled modules in this folder. Removing it makes the new sources compile
  // afresh, with no bytecode left over from modules that are gone.
  if (fs::is_directory(cache, cache_error)) {
    // remove_all takes a symbolic link away without following it.
    fs::remove_all(cache, cache_error);
    if (cache_error)
      return std::unexpected(ctx_file(os_error_text(cache_error), "INSTALL_PRUNE", "Removing the old script's cache",
                                      cache.string()));
    removed.emplace_back("__pycache__");
  }

  // Every other regular file that this version does not ship is a leftover of an older one.
  // Folders and symbolic links stay.
  for (const auto& name : unshipped_regular_files(install_dir, files)) {
    // With a.py shipped and a.py, old.py and notes.txt present, old.py and notes.txt both go. The
    // names were collected beforehand, so no directory listing is open while entries disappear.
    const fs::path stale = install_dir / name;
    std::error_code remove_error;
    fs::remove(stale, remove_error);
    if (remove_error)
      return std::unexpected(
          ctx_file(os_error_text(remove_error), "INSTALL_PRUNE", "Removing an old script file", stale.string()));
    removed.push_back(name);
  }
  // Directory order is unspecified; sorting gives the caller a stable list.
  std::sort(removed.begin(), removed.end());
  return removed;
}

// A file that cannot be read on either side counts as a difference, so a missing installed file
// leads to a rewrite. An extra notes.txt alone does not, although a rewrite for another reason
// would remove it.
bool installed_script_files_differ(const fs::path& install_dir, const fs::path& shipped_dir,
                                   const std::vector<std::string>& files) {
  for (const auto& name : files) {
    auto shipped = read_bytes(shipped_dir / name);
    auto installed = read_bytes(install_dir / name);
    if (!shipped || !installed || *shipped != *installed) return true;
  }
  // Only an extra module matters: Live would load it beside the shipped ones.
  auto extra = unshipped_regular_files(install_dir, files);
  return std::any_of(extra.begin(), extra.end(), [](const std::string& name) { return name.ends_with(".py"); });
}

std::expected<InstallResult, std::string> install_bridge(const InstallPlaces& places, std::string_view target_root) {
  const std::string root(trim_unicode(target_root));
  if (root.empty()) return std::unexpected(std::string("No install location given."));
  // An existing folder must look like a User Library. A missing one is accepted only when it is
  // one of the default places, and write_script_into then creates it along with the script folder.
  if (!looks_like_user_library(root) && !library_yet_to_be_made(places, root))
    return std::unexpected(std::string(
        "That folder does not look like an Ableton User Library — it has none of Presets, Templates, Samples, Clips, "
        "Defaults, Grooves, Remote Scripts. Pick the folder that contains them (it is usually named \"User "
        "Library\")."));
  auto shipped = bundled_script_dir(places.resource_dir);
  if (!shipped) return std::unexpected(shipped.error());
  auto files = shipped_script_files(*shipped);
  if (!files) return std::unexpected(files.error());

  const fs::path install_dir = script_folder_of(root);
  auto removed = write_script_into(install_dir, *shipped, *files);
  if (!removed) return std::unexpected(removed.error());
  // The script is already in place by now, so failing to save the preference is logged and the
  // install still succeeds.
  if (auto remembered = remember_library_root(places, root); !remembered)
    logger()->warn("Tavrin Studio: could not remember install location: {}", remembered.error());
  return InstallResult{path_text(install_dir), *files, std::move(*removed),
                       parse_script_version(install_dir / SCRIPT_MARKER_NAME)};
}

// Installed means that the marker file exists. The other script files are not compared here, so an
// outdated or incomplete copy also counts.
InstallStatus is_remote_script_installed(std::string_view target_root) {
  const fs::path install_dir = script_folder_of(std::string(trim_unicode(target_root)));
  const fs::path marker = install_dir / SCRIPT_MARKER_NAME;
  return {is_regular_following(marker), path_text(install_dir), parse_script_version(marker)};
}

// The report has four outcomes: found is false when no copy is known, skip_reason is set when the
// repair could not be done, updated is true after a rewrite, and found alone means the copy was
// already current.
AutoRepairReport auto_repair_installed_script(const InstallPlaces& places) {
  const InstallPrefs prefs = load_install_prefs(places);
  const auto candidates = configured_user_library_candidates(places);

  std::optional<fs::path> root;
  if (prefs.library_root) {
    // With a remembered library, the first candidate that looks like a User Library wins. If none
    // does, the remembered path is used anyway, so that the check further down can report it as
    // missing or moved.
    for (const auto& candidate : candidates)
      if (looks_like_user_library(candidate)) {
        root = candidate;
        break;
      }
    if (!root) root = fs::path(*prefs.library_root);
  } else {
    // The same libraries detection looks at, so a copy the Settings screen reports (in Live's
    // default library too, which no preference file names) is the copy repaired here.
    root = first_installed_library(user_library_candidates(places, prefs));
    if (!root) return {};  // a User Library without an installed copy is left alone
  }

  AutoRepairReport report;
  // Set before the checks that can fail, so a skipped repair is not mistaken for having nothing
  // installed.
  report.found = true;
  if (!looks_like_user_library(*root)) {
    report.skip_reason = "Remembered Ableton User Library is missing or moved: " + debug_quoted(path_text(*root));
    return report;
  }
  const fs::path install_dir = script_folder_of(*root);
  report.installed_dir = path_text(install_dir);

  auto shipped = bundled_script_dir(places.resource_dir);
  if (!shipped) {
    report.skip_reason = shipped.error();
    return report;
  }
  auto files = shipped_script_files(*shipped);
  if (!files) {
    report.skip_reason = files.error();
    return report;
  }

  auto remember = [&] {
    // Skips the save when the preference already names this library. The lambda is called only
    // once the copy is known to be current or has been rewritten.
    if (prefs.library_root && same_path(*prefs.library_root, *root)) return;
    (void)remember_library_root(places, *root);  // a repair that worked is not undone by this
  };
  // Either version may be absent. The shortcut for a current copy needs both, so a marker without
  // a readable version leads to a rewrite.
  auto shipped_version = parse_script_version(*shipped / SCRIPT_MARKER_NAME);
  auto installed_version = parse_script_version(install_dir / SCRIPT_MARKER_NAME);
  // Any version difference rewrites, a newer copy too: the script must match the program that
  // speaks to it. Going back from a newer one is noted so the log and Settings can say so.
  if (shipped_version && installed_version && updater::compare_versions(*installed_version, *shipped_version) == 1)
    report.replaced_newer = installed_version;
  bool differ = installed_script_files_differ(install_dir, *shipped, *files);
  // Equal versions are not enough: a file edited or lost under the same version number makes
  // `differ` true and is restored. If the installed copy is 1.4.0 and the shipped one 1.3.2, the
  // versions differ, so 1.3.2 is written and 1.4.0 stays in replaced_newer.
  if (shipped_version && installed_version && *shipped_version == *installed_version && !differ) {
    remember();
    report.script_version = installed_version;
    return report;
  }

  if (auto written = write_script_into(install_dir, *shipped, *files); !written) {
    report.skip_reason = written.error();
    // The write may have stopped partway, so the report no longer claims that a newer copy was
    // replaced.
    report.replaced_newer.reset();
    return report;
  }
  // Read back from the installed marker, so the report gives the version that is now on disk.
  report.script_version = parse_script_version(install_dir / SCRIPT_MARKER_NAME);
  remember();
  report.updated = true;
  return report;
}

AutoRepairReport auto_repair_installed_script(AppState& app) {
  return auto_repair_installed_script(install_places(app));
}

// Gives a notice only for a finished rewrite that went back from a newer version; an ordinary
// update or a current copy gives nothing.
std::optional<NewerScriptReplaced> newer_script_replaced(const AutoRepairReport& report) {
  if (!report.updated || !report.replaced_newer || !report.installed_dir) return std::nullopt;
  return NewerScriptReplaced{*report.installed_dir, *report.replaced_newer, report.script_version.value_or("unknown")};
}

std::optional<ScriptRepairFailed> script_repair_failed(const AutoRepairReport& report) {
  // A missing or moved library is skipped before installed_dir is set, so it yields no notice here
  // and appears in the log alone.
  if (report.updated || !report.skip_reason || !report.installed_dir) return std::nullopt;
  return ScriptRepairFailed{*report.installed_dir, *report.skip_reason};
}

void log_auto_repair_report(const AutoRepairReport& report) {
  // This warning does not replace the lines below: going back to an older version logs both the
  // warning and the update message.
  if (auto replaced = newer_script_replaced(report))
    logger()->warn("Tavrin Studio: control surface {} at {} was newer than {} that this build ships; rewritten so the two match",
                   replaced->replaced_version, debug_quoted(replaced->installed_dir), replaced->shipped_version);
  // Tested before `found`, which is also true for a skipped repair and would otherwise log the
  // copy as current.
  if (report.skip_reason) {
    logger()->warn("Tavrin Studio: control surface auto-repair skipped: {}", *report.skip_reason);
  } else if (report.updated) {
    logger()->info("Tavrin Studio: control surface updated to {} at {} — Ableton must restart to load it",
                   report.script_version.value_or("unknown"),
                   report.installed_dir ? debug_quoted(*report.installed_dir) : std::string("?"));
  } else if (report.found) {
    logger()->info("Tavrin Studio: control surface already current");
  } else {
    shell::print_line("Tavrin Studio: no control surface installed yet — setup will ask");
  }
}

// At most one notice is stored per call, since one needs `updated` to be true and the other needs
// it false. Logging comes first and uses the report itself, not the stored notices.
void check_and_repair_installed_script(AppState& app) {
  const AutoRepairReport report = auto_repair_installed_script(app);
  log_auto_repair_report(report);
  if (auto replaced = newer_script_replaced(report))
    shell::manage(std::make_shared<NewerScriptReplaced>(std::move(*replaced)), "NewerScriptReplaced");
  if (auto failed = script_repair_failed(report))
    shell::manage(std::make_shared<ScriptRepairFailed>(std::move(*failed)), "ScriptRepairFailed");
}

std::optional<NewerScriptReplaced> replaced_this_run() {
  // The lookup uses the same type that the notice was stored as, which is what makes the static
  // cast valid. The caller gets a copy, or nothing when no notice was stored.
  if (auto found = shell::find_managed(typeid(NewerScriptReplaced)))
    return *std::static_pointer_cast<NewerScriptReplaced>(found);
  return std::nullopt;
}

std::optional<ScriptRepairFailed> repair_failed_this_run() {
  if (auto found = shell::find_managed(typeid(ScriptRepairFailed)))
    return *std::static_pointer_cast<ScriptRepairFailed>(found);
  return std::nullopt;
}

}  // namespace tavrin::setup
