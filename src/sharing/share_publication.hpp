// The publication steps over any ShareApi: making sure the release has a live share, sending only
// the files the service lacks (each tried up to three times on transient failures), and
// committing a version with one repair of files the service lost.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "releases/release_records.hpp"
#include "sharing/share_http.hpp"

namespace tavrin::share_client {

struct UploadProgress {
  uint64_t done = 0;
  uint64_t total = 0;
};
using UploadProgressSink = std::function<void(UploadProgress)>;

// The share a preparation uses.
struct ShareTarget {
  std::string id;
  std::string url;
  std::optional<int64_t> current_version;
};

// The blobs without later repeats of a digest, in order.
std::vector<LocalBlob> dedupe(const std::vector<LocalBlob>& blobs);

// The stored link's share when it is live; otherwise a new share.
std::expected<ShareTarget, ShareError> ensure_share(ShareApi& api, const std::optional<releases::ShareLink>& link);

// Uploads what the service's plan asks for; the media address of every digest.
std::expected<std::map<std::string, std::string>, ShareError> upload_missing(ShareApi& api, const std::string& share_id,
                                                                             const std::vector<LocalBlob>& blobs,
                                                                             const UploadProgressSink& progress);

std::expected<Committed, ShareError> commit_with_repair(ShareApi& api, const std::string& share_id,
                                                        const CommitBody& body, const std::vector<LocalBlob>& blobs,
                                                        const UploadProgressSink& progress);

}  // namespace tavrin::share_client
