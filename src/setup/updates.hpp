// The program's side of self-updating: the one-holder state shared by the check and the install,
// the once-per-run automatic check, the install's phases and progress events, and their texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "setup/updater.hpp"

namespace tavrin::updates {

inline constexpr std::string_view PROGRESS_EVENT = "tavrin://update-progress";
inline constexpr std::string_view LOG_TARGET = "tavrin_studio_lib::updates";

struct Pending {
  std::optional<updater::UpdateRecord> update;  // found by the last successful check
  bool checked_once = false;                    // a check has started in this process
  std::optional<bool> updates_itself;           // learnt by the first check that got that far
};

struct UpdaterState {
  std::atomic<bool> held{false};  // the lock: only ever tried, never awaited
  Pending pending;                // touched only by the holder
  updater::UpdaterConfig config;
  // Starts `program` in place of this process; returns only with the reason it could not.
  std::function<std::string(const std::filesystem::path& program)> restart;
};

struct AppUpdateStatus {
  std::string current_version;
  bool available = false;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> published_at;
  bool checked = false;
  // Whether this copy can update itself at all (an update feed and an installed layout); unknown
  // until a check of this run found out. The Settings row says so before anyone clicks.
  std::optional<bool> updates_itself;
};
std::string to_json(const AppUpdateStatus& status);

struct UpdateProgress {
  std::string phase;  // "downloading" or "installing"
  uint64_t downloaded = 0;
  std::optional<uint64_t> total;
};
std::string to_json(const UpdateProgress& progress);

std::expected<AppUpdateStatus, std::string> check_for_app_update(UpdaterState& state, bool manual);

// false: there was nothing to install. On success the program restarts and this never returns
// (unless the restart itself fails, which is an error).
std::expected<bool, std::string> install_app_update(UpdaterState& state,
                                                    const std::function<void(const UpdateProgress&)>& send_progress);

// The build's own settings: its feed and key (empty in the repository), its version and executable.
updater::UpdaterConfig program_updater_config(std::string endpoint, std::string pubkey);

// Test programs only: replaces the settings the start-up registers.
void override_updater_config(std::function<void(updater::UpdaterConfig&)> adjust);
void apply_updater_override(updater::UpdaterConfig& config);

}  // namespace tavrin::updates
