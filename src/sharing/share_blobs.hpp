// A release's files as the share service receives them: an MP3 listening copy of every audio file,
// named by its SHA-256 in the release's scratch folder, and the cover held in memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "releases/release_package.hpp"
#include "sharing/share_error.hpp"
#include "sharing/share_messages.hpp"

namespace tavrin::share_commands {

using share_client::LocalBlob;
using share_client::ShareError;

// The payload of the "share-progress" event.
struct ProgressEvent {
  std::string project_id;
  std::string stage;  // "preparing" or "uploading"
  uint64_t done = 0;
  uint64_t total = 0;
};
std::string to_json_text(const ProgressEvent& event);
using ProgressSink = std::function<void(const ProgressEvent&)>;

struct PreparedBlobs {
  std::vector<std::pair<std::string, LocalBlob>> audio;  // entry name ("audio/…") and blob, in package order
  std::optional<LocalBlob> cover;
};

// "image/png", "image/jpeg" or "image/webp" by the name's extension, any letter case; none else.
std::optional<std::string> cover_content_type(const std::string& name);

// Empties `work_dir`, then makes one "{digest}.mp3" per distinct listening copy through
// ".{leaf}.mp3.part". A raised `stop` before an entry, or during its encoding, deletes the folder
// and fails with the "cancelled" error.
std::expected<PreparedBlobs, ShareError> prepare_blobs(const ProgressSink& progress, const std::string& project_id,
                                                       const std::filesystem::path& work_dir,
                                                       std::vector<release_package::OrganizerPreviewFile> files,
                                                       std::optional<release_package::OrganizerPreviewAsset> cover,
                                                       const std::atomic<bool>& stop);

}  // namespace tavrin::share_commands
