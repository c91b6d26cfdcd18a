/*
 * Drives a ShareApi from choosing a share, through planning and sending files, to the commit.
 * Files are known by their SHA-256 digest throughout, which is how a plan entry, a local file and
 * a media address are matched. Nothing is kept between calls: the caller carries the share id from
 * ensure_share into upload_missing and commit_with_repair. A step stops at the first error it
 * can't retry or repair and hands that error back.
 */
#include "sharing/share_publication.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>

namespace tavrin::share_client {

namespace {

// Counts the first try too; the upload loop itself adds no pause between tries.
constexpr int UPLOAD_ATTEMPTS = 3;

bool is_put(const std::string& method) {
  return method.size() == 3 && std::tolower(static_cast<unsigned char>(method[0])) == 'p' &&
         std::tolower(static_cast<unsigned char>(method[1])) == 'u' &&
         std::tolower(static_cast<unsigned char>(method[2])) == 't';
}

// A 5xx answer or a transport failure may pass on a repeat, while a 4xx is a decision about this
// request, so it ends the tries at once.
bool worth_retrying(const ShareError& error) { return error.code == "network" || error.status >= 500; }

}  // namespace

std::vector<LocalBlob> dedupe(const std::vector<LocalBlob>& blobs) {
  std::set<std::string> seen;
  std::vector<LocalBlob> kept;
  // The insert reports true only for a digest not met before, so A, B, A gives A, B with the
  // details of the first A.
  for (const auto& blob : blobs)
    if (seen.insert(blob.sha256).second) kept.push_back(blob);
  return kept;
}

std::expected<ShareTarget, ShareError> ensure_share(ShareApi& api, const std::optional<releases::ShareLink>& link) {
  if (link) {
    auto info = api.get_share(link->share_id);
    // Only a revoked or unknown share leads on to a new one. Any other lookup error is returned,
    // because replacing the link during an outage would change the address of a share that may
    // still be live.
    if (!info && info.error().code != "share_revoked" && info.error().code != "share_not_found")
      return std::unexpected(info.error());
    if (info && !info->revoked)
      return ShareTarget{info->id, info->url.empty() ? link->url : info->url, info->current_version};
  }
  auto created = api.create_share();
  if (!created) return std::unexpected(created.error());
  // A new share has no version yet, so there is none to pass on as current.
  return ShareTarget{created->id, created->url, std::nullopt};
}

std::expected<std::map<std::string, std::string>, ShareError> upload_missing(ShareApi& api, const std::string& share_id,
                                                                             const std::vector<LocalBlob>& blobs,
                                                                             const UploadProgressSink& progress) {
  const std::vector<LocalBlob> unique = dedupe(blobs);
  std::vector<BlobRef> refs;
  for (const auto& blob : unique) refs.push_back(to_ref(blob));
  auto plan = api.plan_uploads(share_id, refs);
  if (!plan) return std::unexpected(plan.error());

  std::map<std::string, std::string> addresses;
  for (const auto& have : plan->have) addresses[have.sha256] = have.media_url;
  const uint64_t total = plan->upload.size();
  // Reported before the first file so that the total is known early; with nothing to send this is
  // the only report, 0 of 0.
  progress({0, total});
  for (uint64_t i = 0; i < total; ++i) {
    const UploadTarget& target = plan->upload[i];
    if (!is_put(target.method))
      return std::unexpected(ShareError::local(
          fmt::format("Tavrin's share service asked for an unexpected upload method ({}).", target.method)));
    // The plan comes from the service, so a digest outside this release ends the upload instead of
    // being looked past.
    auto blob = std::find_if(blobs.begin(), blobs.end(), [&](const LocalBlob& b) { return b.sha256 == target.sha256; });
    if (blob == blobs.end())
      return std::unexpected(ShareError::local("Tavrin's share service asked for a file this release doesn't have."));
    std::expected<void, ShareError> sent;
    for (int attempt = 1; attempt <= UPLOAD_ATTEMPTS; ++attempt) {
      sent = api.put_blob(target, *blob);
      if (sent || !worth_retrying(sent.error())) break;
    }
    if (!sent) return std::unexpected(sent.error());
    addresses[target.sha256] = target.media_url;
    progress({i + 1, total});
  }
  // A digest the plan named neither as present nor as wanted has no address. Failing here lets
  // callers rely on finding an entry for each blob they passed in.
  for (const auto& blob : unique)
    if (!addresses.contains(blob.sha256))
      return std::unexpected(ShareError::local(
          fmt::format("Tavrin's share service didn't return an address for {}.", blob.sha256)));
  return addresses;
}

std::expected<Committed, ShareError> commit_with_repair(ShareApi& api, const std::string& share_id,
                                                        const CommitBody& body, const std::vector<LocalBlob>& blobs,
                                                        const UploadProgressSink& progress) {
  auto committed = api.commit(share_id, body);
  if (committed) return committed;
  ShareError error = std::move(committed.error());
  if (error.code == "stale_version") {
    error.message = "This link was updated from another copy of Tavrin. Update it again to publish this version.";
    return std::unexpected(std::move(error));
  }
  if (error.code != "blobs_missing") return std::unexpected(std::move(error));

  const std::set<std::string> missing(error.missing.begin(), error.missing.end());
  std::vector<LocalBlob> lost;
  for (const auto& blob : blobs)
    if (missing.contains(blob.sha256)) lost.push_back(blob);
  // When none of the missing digests is among the given files, there is nothing to resend and a
  // second commit would be pointless.
  if (lost.empty()) return std::unexpected(std::move(error));
  auto repaired = upload_missing(api, share_id, lost, progress);
  if (!repaired) return std::unexpected(repaired.error());
  // The same body is sent once more and its result returned as it is, so a second "blobs_missing"
  // is not repaired again.
  return api.commit(share_id, body);
}

}  // namespace tavrin::share_client
