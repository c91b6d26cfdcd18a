/*
 * Publishes an upload that was prepared earlier and answers what the share panel asks about a
 * release. share_commit takes the Prepared out of the shared state, sends page, manifest and blob
 * list to the service, saves the resulting link and then clears the scratch folder. The state's
 * mutex is held only while the Prepared is taken out or put back, never during the request.
 */
#include "sharing/share_commit.hpp"

#include <chrono>

#include "releases/release_json.hpp"
#include "sharing/share_access.hpp"
#include "sharing/share_publication.hpp"

namespace tavrin::share_commands {

namespace {

// A system clock set before 1970 gives 0 instead of a negative time.
int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

// Assembled by hand, so the link's own text must already be valid JSON. With no address configured
// and no link the result is {"configured":false,"link":null}.
std::string to_json_text(const ShareStatus& status) {
  std::string out = status.configured ? R"({"configured":true,"link":)" : R"({"configured":false,"link":)";
  out += status.link ? releases::to_json_text(*status.link) : "null";
  out += '}';
  return out;
}

std::expected<releases::ShareLink, ShareError> share_commit(AppState& app, ShareState& state,
                                                            const ProgressSink& progress,
                                                            const std::string& project_id, const std::string& html,
                                                            const std::string& manifest,
                                                            const std::string& fingerprint) {
  // Declared outside the block so that it outlives the lock.
  Prepared prepared;
  {
    std::lock_guard lock(state.mutex);
    // A mismatch leaves the state untouched: an upload prepared for another release stays
    // available to that release.
    if (!state.prepared || state.prepared->project_id != project_id)
      return std::unexpected(ShareError::local("The upload for this release was interrupted. Try again."));
    prepared = std::move(*state.prepared);
    // Moving out of an optional leaves it engaged, so without the reset a second commit would find
    // an emptied Prepared and go ahead with it.
    state.prepared.reset();
  }
  // From here a failure before the commit request discards the prepared upload.
  auto access = api(app);
  if (!access) return std::unexpected(access.error());
  auto canonical = share_client::canonical_manifest(manifest);
  if (!canonical) return std::unexpected(ShareError::local("The release manifest is not valid: " + canonical.error()));

  share_client::CommitBody body{html, std::move(*canonical), {}, prepared.base_version};
  // The body names each distinct blob once, while commit_with_repair receives the full list with
  // the blobs' data.
  for (const auto& blob : share_client::dedupe(prepared.blobs)) body.blobs.push_back(share_client::to_commit(blob));
  auto committed = share_client::commit_with_repair(access->client, prepared.share_id, body, prepared.blobs,
                                                    [&](share_client::UploadProgress p) {
                                                      progress({project_id, "uploading", p.done, p.total});
                                                    });
  if (!committed) {
    ShareError error = forget_token_on_refusal(access->data_dir, committed.error());
    std::lock_guard lock(state.mutex);
    state.prepared = std::move(prepared);  // committing again needs no new preparation
    return std::unexpected(std::move(error));
  }

  // The service's time counts when it is positive; a 0 is replaced by this computer's clock.
  releases::ShareLink link{project_id, prepared.share_id, committed->url, committed->version,
                           committed->updated_at > 0 ? committed->updated_at : now_ms(), fingerprint};
  if (auto saved = save_link(app, link); !saved) return std::unexpected(saved.error());
  // With an error code remove_all reports a failure instead of throwing, so a leftover folder
  // doesn't hide the published link.
  std::error_code ignored;
  std::filesystem::remove_all(prepared.work_dir, ignored);
  return link;
}

// A release without a link is a normal answer with an empty `link`; only a failed lookup is an
// error.
std::expected<ShareStatus, ShareError> share_status(AppState& app, const std::string& project_id) {
  auto link = stored_link(app, project_id);
  if (!link) return std::unexpected(link.error());
  return ShareStatus{share_client::api_base().has_value(), std::move(*link)};
}

}  // namespace tavrin::share_commands
