/*
 * Runs the update check and the install and describes their results as JSON. check_for_app_update
 * leaves a found record in the state's pending part; install_app_update takes it from there, or
 * asks the feed itself when none is waiting, then downloads, installs and hands the new program to
 * the restart function. Both claim the same flag through Hold and give up at once when it is
 * taken. program_updater_config builds the settings, with a registered override applied last.
 */
#include "setup/updates.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "shell/app_context.hpp"
#include "shell/logging.hpp"
#include "shell/platform_paths.hpp"

namespace tavrin::updates {
namespace {

using ordered_json = nlohmann::ordered_json;

// The one holder of UpdaterState's lock; released on scope exit unless kept for the restart.
class Hold {
 public:
  // Only the caller that turns the flag from false to true holds the lock. A failed attempt leaves
  // held_ false, so its destructor does not release another holder's lock.
  explicit Hold(std::atomic<bool>& flag) : flag_(flag) {
    bool expected = false;
    held_ = flag_.compare_exchange_strong(expected, true);
  }
  ~Hold() {
    if (held_) flag_.store(false);
  }
  explicit operator bool() const { return held_; }
  // Afterwards the destructor leaves the flag set, and the caller has to clear it.
  void keep() { held_ = false; }

 private:
  std::atomic<bool>& flag_;
  bool held_ = false;
};

// `checked` tells whether the feed was asked; updates_itself passes on what has been learnt so
// far.
AppUpdateStatus nothing_offered(const UpdaterState& state, bool checked) {
  return AppUpdateStatus{state.config.current_version, false, std::nullopt, std::nullopt, std::nullopt, checked,
                         state.pending.updates_itself};
}

template <class... Args>
void warn(fmt::format_string<Args...> format, Args&&... args) {
  shell::logger(LOG_TARGET)->warn(format, std::forward<Args>(args)...);
}

std::function<void(updater::UpdaterConfig&)>& override_slot() {
  static std::function<void(updater::UpdaterConfig&)> slot;
  return slot;
}

}  // namespace

// Missing values are written as null, so every key is present in the output.
std::string to_json(const AppUpdateStatus& status) {
  auto text_or_null = [](const std::optional<std::string>& value) { return value ? ordered_json(*value) : ordered_json(); };
  ordered_json object;
  object["current_version"] = status.current_version;
  object["available"] = status.available;
  object["version"] = text_or_null(status.version);
  object["notes"] = text_or_null(status.notes);
  object["published_at"] = text_or_null(status.published_at);
  object["checked"] = status.checked;
  object["updates_itself"] = status.updates_itself ? ordered_json(*status.updates_itself) : ordered_json();
  return object.dump();
}

std::string to_json(const UpdateProgress& progress) {
  ordered_json object;
  object["phase"] = progress.phase;
  object["downloaded"] = progress.downloaded;
  object["total"] = progress.total ? ordered_json(*progress.total) : ordered_json();
  return object.dump();
}

std::expected<AppUpdateStatus, std::string> check_for_app_update(UpdaterState& state, bool manual) {
  Hold hold(state.held);
  if (!hold) return nothing_offered(state, false);
  // A build without a feed has nothing to ask: not a failure, and the interface says what this copy
  // can do instead ("checked" false, as for a build tree).
  if (state.config.endpoint.empty()) state.pending.updates_itself = false;
  // An automatic check stops here once a check of either kind has got past this line; a manual one
  // goes on.
  if (!manual && state.pending.checked_once) return nothing_offered(state, false);
  // Set before the feed is asked, so a failed check also counts and is not repeated automatically.
  state.pending.checked_once = true;
  if (state.config.endpoint.empty()) return nothing_offered(state, false);
  auto updater = updater::obtain(state.config);
  if (!updater) {
    warn("Could not initialize the updater: {}", updater.error());
    return std::unexpected("Could not initialize the updater: " + updater.error());
  }
  // A build tree is never replaced: it is not asked about updates.
  state.pending.updates_itself = updater->layout.has_value();
  if (!updater->layout) return nothing_offered(state, false);

  auto found = updater::check(*updater);
  if (!found) {
    warn("Update check failed: {}", found.error());
    return std::unexpected("Could not check for updates: " + found.error());
  }
  if (!*found) {
    // The feed has nothing newer, so an offer found earlier is dropped; a failed check leaves it
    // in place.
    state.pending.update.reset();
    return nothing_offered(state, true);
  }
  const auto& record = **found;
  // `record` refers into `found`, so the status must copy its texts before the next line moves
  // them away.
  AppUpdateStatus status{state.config.current_version, true, record.version, record.notes, record.published_at, true, true};
  state.pending.update = std::move(**found);
  return status;
}

std::expected<bool, std::string> install_app_update(UpdaterState& state,
                                                    const std::function<void(const UpdateProgress&)>& send_progress) {
  Hold hold(state.held);
  if (!hold) return std::unexpected(std::string("Tavrin is already installing an update."));
  std::optional<updater::UpdateRecord> record = std::move(state.pending.update);
  // Moving from an optional leaves it engaged, so it is emptied explicitly. If this install fails,
  // the next one asks the feed again unless a check has found a record in between.
  state.pending.update.reset();

  auto updater = updater::obtain(state.config);
  if (!updater) return std::unexpected("Could not initialize the updater: " + updater.error());
  if (!record) {
    auto found = updater::check(*updater);
    if (!found) {
      warn("Update check before install failed: {}", found.error());
      return std::unexpected("Could not check for updates: " + found.error());
    }
    if (!*found) return false;
    record = std::move(**found);
  }

  send_progress(UpdateProgress{"downloading", 0, std::nullopt});
  uint64_t received = 0;
  // Pieces add up: 1000 and then 500 bytes report 1000 and 1500. The callbacks capture locals by
  // reference and must not outlive this call.
  updater::InstallCallbacks callbacks{
      [&](size_t piece, std::optional<uint64_t> total) {
        received += piece;
        send_progress(UpdateProgress{"downloading", received, total});
      },
      [&] { send_progress(UpdateProgress{"installing", 0, std::nullopt}); }};
  auto program = updater::download_and_install(*updater, *record, callbacks);
  if (!program) {
    warn("Update install failed: {}", program.error());
    return std::unexpected("Could not install the update: " + program.error());
  }

  // The new program starts with a fresh state; this one keeps the lock until it is gone.
  hold.keep();
  std::string failure = state.restart ? state.restart(*program) : std::string("no restart is possible here");
  // After keep() the destructor no longer clears the flag, so it is done by hand; otherwise later
  // checks and installs would be refused.
  state.held.store(false);
  warn("Restart after the update failed: {}", failure);
  return std::unexpected("The update is installed; start Tavrin again to use it (" + failure + ")");
}

updater::UpdaterConfig program_updater_config(std::string endpoint, std::string pubkey) {
  updater::UpdaterConfig config;
  config.endpoint = std::move(endpoint);
  config.pubkey = std::move(pubkey);
  config.current_version = std::string(config::VERSION_TEXT);
  config.executable = shell::executable_path();
  // Comes last so that the override can change any of the fields set above.
  apply_updater_override(config);
  return config;
}

void override_updater_config(std::function<void(updater::UpdaterConfig&)> adjust) { override_slot() = std::move(adjust); }

// Without a registered override the configuration stays as it is.
void apply_updater_override(updater::UpdaterConfig& config) {
  if (override_slot()) override_slot()(config);
}

}  // namespace tavrin::updates
