/*
 * Prepares a release for sharing: makes its files in a scratch folder, makes sure a share exists,
 * uploads what the service lacks and keeps the outcome in ShareState. Each run has a stop flag and
 * a number; share_cancel sets the flags, and the number settles which run owns a release's scratch
 * folder. ShareState's mutex guards that bookkeeping and is not held during file work or uploads.
 * Failures inside Preparation::run pass through settle, which turns them into a cancel when the
 * flag is set.
 */
#include "sharing/share_prepare.hpp"

#include <nlohmann/json.hpp>

#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "releases/share_links.hpp"
#include "sharing/share_access.hpp"
#include "sharing/share_publication.hpp"

namespace tavrin::share_commands {

namespace fs = std::filesystem;

namespace {

constexpr const char* NOT_IN_LIBRARY = "This release isn't in your library. Reopen Organizer and try again.";

// Holds a release's scratch folder for one preparation's file work: another waits meanwhile.
// `claim` makes the folder the preparation's own; without it the hold is refused (held() false)
// when a later preparation has written the folder since.
class ReleaseFolderHold {
 public:
  ReleaseFolderHold(ShareState& state, std::string project_id, uint64_t run, bool claim)
      : state_(state), project_id_(std::move(project_id)) {
    std::unique_lock lock(state_.mutex);
    state_.release_freed.wait(lock, [&] { return !state_.busy_releases.contains(project_id_); });
    auto owner = state_.folder_owner.find(project_id_);
    // If run 1 is cancelled after run 2 has claimed the folder, the owner is 2, 2 > 1 holds, and
    // run 1 leaves the folder alone. Returning here marks nothing busy, so the destructor has
    // nothing to undo.
    if (!claim && owner != state_.folder_owner.end() && owner->second > run) return;
    if (claim) state_.folder_owner[project_id_] = run;
    state_.busy_releases.insert(project_id_);
    held_ = true;
  }
  bool held() const { return held_; }
  ~ReleaseFolderHold() {
    if (!held_) return;
    {
      std::lock_guard lock(state_.mutex);
      state_.busy_releases.erase(project_id_);
    }
    // Waiters for different releases share this condition variable, so waking just one could pick
    // a thread whose release is still busy.
    state_.release_freed.notify_all();
  }
  ReleaseFolderHold(const ReleaseFolderHold&) = delete;
  ReleaseFolderHold& operator=(const ReleaseFolderHold&) = delete;

 private:
  ShareState& state_;
  std::string project_id_;
  bool held_ = false;
};

std::expected<void, ShareError> check_release(AppState& app, const std::string& project_id) {
  // Comes first because the identity is later used as a folder name; the answer is the same as for
  // a release the library doesn't hold.
  if (!safe_release_id(project_id)) return std::unexpected(ShareError::local(NOT_IN_LIBRARY));
  ReadLibrary reading(*app.storage);
  auto connection = reading.state.open_connection();
  if (!connection) return std::unexpected(ShareError::local(connection.error()));
  auto exists = releases::release_exists(*connection, project_id);
  if (!exists) return std::unexpected(ShareError::local(exists.error()));
  if (!*exists) return std::unexpected(ShareError::local(NOT_IN_LIBRARY));
  return {};
}

struct Preparation {
  AppState& app;
  ShareState& state;
  const ProgressSink& progress;
  const std::string& project_id;
  std::shared_ptr<std::atomic<bool>> stop;
  uint64_t number;  // of this preparation, counted from 1

  // A failure after a cancel is the cancel: the folder goes once no file job writes in it,
  // unless a later preparation has made it its own.
  ShareError settle(ShareError error) {
    // Without a cancel the error passes through unchanged and the scratch folder stays.
    if (!stop->load()) return error;
    if (auto folder = data_dir(app)) {
      ReleaseFolderHold hold(state, project_id, number, false);
      std::error_code ignored;
      if (hold.held()) fs::remove_all(*folder / "share-work" / project_id, ignored);
    }
    return ShareError::cancelled();
  }

  std::expected<PrepareResult, ShareError> run(std::vector<release_package::OrganizerPreviewFile> files,
                                               std::optional<release_package::OrganizerPreviewAsset> cover) {
    auto access = api(app, stop);
    if (!access) return std::unexpected(settle(access.error()));
    const fs::path work_dir = access->data_dir / "share-work" / project_id;

    std::expected<PreparedBlobs, ShareError> made;
    {
      // The hold must end before settle is called: settle takes a hold on the same release and
      // would wait forever for this one. `made` is declared outside so that it outlives the block.
      ReleaseFolderHold hold(state, project_id, number, true);
      made = prepare_blobs(progress, project_id, work_dir, std::move(files), std::move(cover), *stop);
    }
    if (!made) return std::unexpected(settle(made.error()));
    std::vector<LocalBlob> blobs;
    for (const auto& [name, blob] : made->audio) blobs.push_back(blob);
    if (made->cover) blobs.push_back(*made->cover);

    auto link = stored_link(app, project_id);
    if (!link) return std::unexpected(settle(link.error()));
    auto target = share_client::ensure_share(access->client, *link);
    if (!target) return std::unexpected(settle(forget_token_on_refusal(access->data_dir, target.error())));
    // Saved before the upload starts, so that a run after a failed upload finds this share through
    // stored_link. A link that already names the same share is left as it is.
    if (!*link || (*link)->share_id != target->id) {
      auto saved = save_link(app, {project_id, target->id, target->url, std::nullopt, std::nullopt, std::nullopt});
      if (!saved) return std::unexpected(settle(saved.error()));
    }
    auto addresses = share_client::upload_missing(access->client, target->id, blobs, [&](share_client::UploadProgress p) {
      progress({project_id, "uploading", p.done, p.total});
    });
    if (!addresses) return std::unexpected(settle(forget_token_on_refusal(access->data_dir, addresses.error())));

    PrepareResult result{target->id, target->url, {}, std::nullopt};
    for (const auto& [name, blob] : made->audio) {
      // Addresses are looked up by content digest, so two tracks with identical audio get the same
      // address under their own entry names.
      auto found = addresses->find(blob.sha256);
      if (found == addresses->end()) return std::unexpected(settle(ShareError::local("An uploaded file has no address.")));
      result.audio.push_back({name, found->second});
    }
    if (made->cover) {
      auto found = addresses->find(made->cover->sha256);
      if (found == addresses->end()) return std::unexpected(settle(ShareError::local("An uploaded file has no address.")));
      result.cover_url = found->second;
    }
    // Catches a cancel that came too late to make a step fail. Past this point a cancel no longer
    // changes the result.
    if (stop->load()) return std::unexpected(settle(ShareError::cancelled()));
    {
      std::lock_guard lock(state.mutex);
      // There is one slot, so this replaces what an earlier preparation left, whichever release it
      // was for. The work folder isn't removed on success; its path is kept with the blobs.
      state.prepared = Prepared{target->current_version, project_id, target->id, std::move(blobs), work_dir};
    }
    return result;
  }
};

}  // namespace

std::string to_json_text(const PrepareResult& result) {
  nlohmann::ordered_json out;
  out["shareId"] = result.share_id;
  out["url"] = result.url;
  out["audio"] = nlohmann::ordered_json::array();
  for (const auto& audio : result.audio) {
    nlohmann::ordered_json entry;
    entry["entryName"] = audio.entry_name;
    entry["mediaUrl"] = audio.media_url;
    out["audio"].push_back(std::move(entry));
  }
  out["coverUrl"] = result.cover_url ? nlohmann::ordered_json(*result.cover_url) : nlohmann::ordered_json(nullptr);
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool safe_release_id(const std::string& project_id) {
  // The identity becomes a folder under share-work that settle may delete with all its contents:
  // an empty one would mean share-work itself and ".." its parent. The explicit length 3 makes the
  // NUL count as a refused character; a plain literal would end before it.
  return !project_id.empty() && project_id != "." && project_id != ".." &&
         project_id.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

std::expected<PrepareResult, ShareError> share_prepare(AppState& app, ShareState& state, const ProgressSink& progress,
                                                       const std::string& project_id,
                                                       std::vector<release_package::OrganizerPreviewFile> files,
                                                       std::optional<release_package::OrganizerPreviewAsset> cover) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  uint64_t number = 0;
  {
    // The flag is registered before the library check, so a cancel during that check is not lost.
    // The list holds weak references, and those of finished runs are dropped here.
    std::lock_guard lock(state.mutex);
    std::erase_if(state.running, [](const auto& flag) { return flag.expired(); });
    state.running.push_back(stop);
    number = ++state.preparations_started;
  }
  if (auto known = check_release(app, project_id); !known) return std::unexpected(known.error());
  return Preparation{app, state, progress, project_id, stop, number}.run(std::move(files), std::move(cover));
}

// Stops the running preparations of every release, not just one, and returns without waiting for
// them; each notices its flag by itself.
void share_cancel(ShareState& state) {
  std::lock_guard lock(state.mutex);
  for (const auto& running : state.running)
    if (auto flag = running.lock()) flag->store(true);
}

}  // namespace tavrin::share_commands
