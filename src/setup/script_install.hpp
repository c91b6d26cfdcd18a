// Putting the shipped control surface into a User Library's "Remote Scripts/Tavrin", proving
// each copy, pruning what an older version left, and the check-and-repair run at start-up.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/install_places.hpp"

namespace tavrin {
struct AppState;
}

namespace tavrin::setup {

struct InstallResult {
  std::string installed_dir;
  std::vector<std::string> files;
  std::vector<std::string> removed;
  std::optional<std::string> script_version;
};

struct InstallStatus {
  bool installed = false;
  std::string install_dir;
  std::optional<std::string> script_version;
};

struct AutoRepairReport {
  std::optional<std::string> installed_dir;
  std::optional<std::string> script_version;
  std::optional<std::string> skip_reason;
  bool found = false;
  bool updated = false;
  // The installed version the rewrite replaced when it was newer than the shipped one.
  std::optional<std::string> replaced_newer;
};

// What the start-up repair did to a newer copy, kept for this run so Settings can say it.
struct NewerScriptReplaced {
  std::string installed_dir;
  std::string replaced_version;
  std::string shipped_version;
};

// Present only when the report's rewrite went back from a newer installed version.
std::optional<NewerScriptReplaced> newer_script_replaced(const AutoRepairReport& report);

// A copy the start-up repair found and could not rewrite (a read-only file, say), kept for this run
// so Settings does not promise that the next start rewrites it.
struct ScriptRepairFailed {
  std::string installed_dir;
  std::string reason;
};

// Present only when the report examined an install folder and left it as it was because of an error.
std::optional<ScriptRepairFailed> script_repair_failed(const AutoRepairReport& report);

// Copies and proves every shipped file, then removes "__pycache__" and stale regular files;
// returns the removed names sorted by bytes.
std::expected<std::vector<std::string>, std::string> write_script_into(const std::filesystem::path& install_dir,
                                                                       const std::filesystem::path& shipped_dir,
                                                                       const std::vector<std::string>& files);

// True when a shipped file is missing or different in the install folder, or an extra ".py"
// file lies there.
bool installed_script_files_differ(const std::filesystem::path& install_dir, const std::filesystem::path& shipped_dir,
                                   const std::vector<std::string>& files);

std::expected<InstallResult, std::string> install_bridge(const InstallPlaces& places, std::string_view target_root);
InstallStatus is_remote_script_installed(std::string_view target_root);

// Never fails; every problem ends in `skip_reason`.
AutoRepairReport auto_repair_installed_script(const InstallPlaces& places);
AutoRepairReport auto_repair_installed_script(AppState& app);
// The start-up's one log line for a report.
void log_auto_repair_report(const AutoRepairReport& report);
// What the set-up hook calls once, after the library is opened and before capture starts; a newer
// copy it replaced, or one it could not rewrite, is registered with the shell for this run (see
// `replaced_this_run` and `repair_failed_this_run`).
void check_and_repair_installed_script(AppState& app);
// The newer copy the start-up repair of this run replaced, if it did.
std::optional<NewerScriptReplaced> replaced_this_run();
// The copy the start-up repair of this run could not rewrite, if any.
std::optional<ScriptRepairFailed> repair_failed_this_run();

}  // namespace tavrin::setup
