// Publishing, first half: listening copies of every final mix, a live share for the release, and
// the upload of what the service lacks; the result waits in ShareState for the commit.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "releases/release_package.hpp"
#include "sharing/share_blobs.hpp"
#include "sharing/share_state.hpp"

namespace tavrin {
struct AppState;
}

namespace tavrin::share_commands {

struct PreparedAudio {
  std::string entry_name;
  std::string media_url;
};

struct PrepareResult {
  std::string share_id;
  std::string url;
  std::vector<PreparedAudio> audio;
  std::optional<std::string> cover_url;
};
std::string to_json_text(const PrepareResult& result);

// A release id that may name a folder: not empty, ".", "..", and free of "/", "\" and NUL.
bool safe_release_id(const std::string& project_id);

std::expected<PrepareResult, ShareError> share_prepare(AppState& app, ShareState& state, const ProgressSink& progress,
                                                       const std::string& project_id,
                                                       std::vector<release_package::OrganizerPreviewFile> files,
                                                       std::optional<release_package::OrganizerPreviewAsset> cover);

// Raises the flag of every running preparation.
void share_cancel(ShareState& state);

}  // namespace tavrin::share_commands
